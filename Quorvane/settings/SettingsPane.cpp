/*
 * Maps each settings pane to its label text and back. The reverse lookup searches the tab-order
 * list, so it accepts only the exact labels produced here.
 */
#include "Quorvane/settings/SettingsPane.h"

namespace quorvane {

QString rawValue(SettingsPane pane)
{
    switch (pane) {
    case SettingsPane::general:
        return QStringLiteral("General");
    case SettingsPane::vocabulary:
        return QStringLiteral("Vocabulary");
    case SettingsPane::history:
        return QStringLiteral("History");
    case SettingsPane::account:
        return QStringLiteral("Account");
    case SettingsPane::about:
        return QStringLiteral("About");
    }
    // Reached only for a value outside the five enumerators, giving an empty string.
    return {};
}

std::optional<SettingsPane> settingsPaneFromRawValue(const QString &raw)
{
    for (SettingsPane pane : allSettingsPanes) {
        if (rawValue(pane) == raw)
            return pane;
    }
    return std::nullopt;
}

} // namespace quorvane

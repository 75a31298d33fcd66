#include "Quorvane/dictation/HotkeyPreference.h"

#include "Quorvane/diagnostics/Log.h"
#include "platform/Defaults.h"

#include <QStringList>

namespace quorvane {

namespace {

QString knownRawValues()
{
    QStringList values;
    for (const HotkeyChoice choice : allHotkeyChoices)
        values.append(rawValue(choice));
    return values.join(QStringLiteral(", "));
}

} // namespace

HotkeyPreference::HotkeyPreference(platform::Defaults &defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    // Anything but a known raw value (absent, another type, a retired key) reads as the default.
    // It is not rewritten here, so the stored value stays until the user chooses.
    const QVariant stored = m_defaults.value(defaultsKey);
    if (!stored.isValid())
        return;
    if (stored.typeId() == QMetaType::QString) {
        if (const auto choice = hotkeyChoiceFromRawValue(stored.toString())) {
            m_choice = *choice;
            return;
        }
    }
    // Someone wrote the setting by hand: say why the key they chose is not the one in use.
    Log::warn(QStringLiteral("dictation"),
        QStringLiteral("hotkey: unknown %1 value \"%2\"; using %3 (known values: %4)")
            .arg(defaultsKey, stored.toString(), rawValue(m_choice), knownRawValues()));
}

void HotkeyPreference::setChoice(HotkeyChoice choice)
{
    const bool differs = choice != m_choice;
    m_choice = choice;
    if (differs)
        Q_EMIT choiceChanged(choice);
    m_defaults.setValue(defaultsKey, rawValue(choice));
    if (m_onChange)
        m_onChange(choice);
    m_track(QStringLiteral("hotkey_changed"), { { QStringLiteral("choice"), rawValue(choice) } });
}

} // namespace quorvane

#include "Quorvane/dictation/HotkeyPreference.h"

#include "platform/Defaults.h"

namespace quorvane {

HotkeyPreference::HotkeyPreference(platform::Defaults &defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    // Anything but a known raw value (absent, another type, a retired key) reads as the default.
    // It is not rewritten here, so the stored value stays until the user chooses.
    const QVariant stored = m_defaults.value(defaultsKey);
    if (stored.typeId() == QMetaType::QString) {
        if (const auto choice = hotkeyChoiceFromRawValue(stored.toString()))
            m_choice = *choice;
    }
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

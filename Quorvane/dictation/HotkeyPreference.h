#pragma once

#include "Quorvane/dictation/HotkeyChoice.h"

#include <QObject>

#include <functional>

namespace quorvane {

namespace platform {
class Defaults;
}

/// The user's hold-to-talk key, kept in the settings under "quorvane.hotkey.choice".
class HotkeyPreference : public QObject
{
    Q_OBJECT
public:
    static inline const QString defaultsKey = QStringLiteral("quorvane.hotkey.choice");

    explicit HotkeyPreference(platform::Defaults &defaults, QObject *parent = nullptr);

    [[nodiscard]] HotkeyChoice choice() const { return m_choice; }
    /// Stores the choice, calls `onChange` and records "hotkey_changed", even when the value is the
    /// same; `choiceChanged` is emitted only when it differs.
    void setChoice(HotkeyChoice choice);

    [[nodiscard]] const std::function<void(HotkeyChoice)> &onChange() const { return m_onChange; }
    void setOnChange(std::function<void(HotkeyChoice)> onChange) { m_onChange = std::move(onChange); }

Q_SIGNALS:
    void choiceChanged(quorvane::HotkeyChoice choice);

private:
    platform::Defaults &m_defaults;
    HotkeyChoice m_choice = HotkeyChoice::globeFn;
    std::function<void(HotkeyChoice)> m_onChange;
};

} // namespace quorvane

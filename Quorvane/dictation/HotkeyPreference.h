#pragma once

#include "Quorvane/dictation/HotkeyChoice.h"

#include "Quorvane/diagnostics/Analytics.h"

#include <QObject>
#include <QVariantMap>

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

    /// Records product-analytics events; the product analytics unless replaced (tests).
    using EventTracker = std::function<void(const QString &event, const QVariantMap &properties)>;
    void setEventTracker(EventTracker tracker) { m_track = std::move(tracker); }

Q_SIGNALS:
    void choiceChanged(quorvane::HotkeyChoice choice);

private:
    platform::Defaults &m_defaults;
    HotkeyChoice m_choice = HotkeyChoice::globeFn;
    std::function<void(HotkeyChoice)> m_onChange;
    EventTracker m_track
        = [](const QString &event, const QVariantMap &properties) { Analytics::track(event, properties); };
};

} // namespace quorvane

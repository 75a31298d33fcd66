#pragma once

#include <QObject>

namespace quorvane::platform {

/// Which of the hold-to-talk keys the attached keyboards can send to the system, and when that
/// may have changed.
class KeyboardKeys : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    /// Whether an attached keyboard lists the modifier key with the device bit `flag`
    /// (`KeyFlags::rightOption`, `KeyFlags::secondaryFn`...) among the keys it sends. True when the
    /// keyboards' key lists cannot be read, so nothing is claimed without evidence.
    [[nodiscard]] virtual bool keyboardsReport(quint64 flag) const = 0;

Q_SIGNALS:
    /// A keyboard was plugged in or out: what `keyboardsReport` answers may differ now.
    void keyboardsChanged();
};

} // namespace quorvane::platform

#pragma once

#include <QtGlobal>

namespace quorvane::platform {

/// Which of the hold-to-talk keys the attached keyboards can send to the system.
class KeyboardKeys
{
public:
    virtual ~KeyboardKeys() = default;
    /// Whether an attached keyboard lists the modifier key with the device bit `flag`
    /// (`KeyFlags::rightOption`, `KeyFlags::secondaryFn`...) among the keys it sends. True when the
    /// keyboards' key lists cannot be read, so nothing is claimed without evidence.
    [[nodiscard]] virtual bool keyboardsReport(quint64 flag) const = 0;
};

} // namespace quorvane::platform

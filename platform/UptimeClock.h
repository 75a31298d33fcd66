#pragma once

#include <QtGlobal>

namespace quorvane::platform {

/// Monotonic time since an arbitrary start, in nanoseconds; never goes back. Safe from any thread.
class UptimeClock
{
public:
    virtual ~UptimeClock() = default;
    [[nodiscard]] virtual quint64 uptimeNanoseconds() const = 0;
};

} // namespace quorvane::platform

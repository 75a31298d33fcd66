#pragma once

#include <chrono>

namespace quorvane::platform {

using WallClock = std::chrono::system_clock;
using TimePoint = WallClock::time_point;
using Duration = std::chrono::milliseconds;

/// Wall-clock time, injectable so tests can run timelines on virtual time.
class Clock
{
public:
    virtual ~Clock() = default;
    [[nodiscard]] virtual TimePoint now() const = 0;

    /// Seconds since 1970 as a floating-point number, the form several stored values use.
    [[nodiscard]] double nowSecondsSince1970() const
    {
        return std::chrono::duration<double>(now().time_since_epoch()).count();
    }
};

} // namespace quorvane::platform

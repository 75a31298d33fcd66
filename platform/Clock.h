#pragma once

#include <QDateTime>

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

/// The time point as a UTC date-time, to the millisecond.
[[nodiscard]] inline QDateTime toDateTime(TimePoint t)
{
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count(), Qt::UTC);
}

} // namespace quorvane::platform

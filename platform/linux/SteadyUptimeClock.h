/*
 * Reports uptime as nanoseconds of std::chrono::steady_clock, which never goes back; its epoch is
 * unspecified, so only differences between readings mean anything.
 */
#pragma once

#include "platform/UptimeClock.h"

#include <chrono>

namespace quorvane::platform {

/// The real monotonic clock.
class SteadyUptimeClock final : public UptimeClock
{
public:
    [[nodiscard]] quint64 uptimeNanoseconds() const override
    {
        return quint64(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    }
};

} // namespace quorvane::platform

#pragma once

#include "platform/Clock.h"

namespace quorvane::platform {

/// The real wall clock.
class SystemClock final : public Clock
{
public:
    [[nodiscard]] TimePoint now() const override { return WallClock::now(); }
};

} // namespace quorvane::platform

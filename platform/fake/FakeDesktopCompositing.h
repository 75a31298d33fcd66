#pragma once

#include "platform/DesktopCompositing.h"

namespace quorvane::platform {

/// A desktop that composites or not, as the test says.
class FakeDesktopCompositing final : public DesktopCompositing
{
public:
    bool active = true;

    [[nodiscard]] bool isActive() const override { return active; }
};

} // namespace quorvane::platform

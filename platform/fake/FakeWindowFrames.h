#pragma once

#include "platform/WindowFrames.h"

namespace quorvane::platform {

/// A window manager whose frames have the margins the test sets, from before the first show on.
class FakeWindowFrames final : public WindowFrames
{
public:
    QMargins margins;

    [[nodiscard]] QMargins frameMargins(QWindow &) const override { return margins; }
};

} // namespace quorvane::platform

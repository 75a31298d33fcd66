#pragma once

#include "platform/Screens.h"

namespace quorvane::platform {

/// Screens and a pointer position the test sets.
class FakeScreens final : public Screens
{
public:
    QList<ScreenArea> areas { ScreenArea { QRect(0, 0, 1920, 1080), QRect(0, 32, 1920, 1048) } };
    QPoint pointer { 960, 540 };

    [[nodiscard]] QList<ScreenArea> screens() const override { return areas; }
    [[nodiscard]] QPoint cursor() const override { return pointer; }
};

} // namespace quorvane::platform

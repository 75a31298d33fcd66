#pragma once

#include "platform/Screens.h"

namespace quorvane::platform {

/// The screens Qt knows (QGuiApplication::screens(), primary first) and QCursor's position.
class QtScreens final : public Screens
{
public:
    [[nodiscard]] QList<ScreenArea> screens() const override;
    [[nodiscard]] QPoint cursor() const override;
};

} // namespace quorvane::platform

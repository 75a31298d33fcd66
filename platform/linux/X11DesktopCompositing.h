#pragma once

#include "platform/DesktopCompositing.h"

struct xcb_connection_t;

namespace quorvane::platform {

/// On X11, a compositor is running while some client owns the compositing-manager selection
/// ("_NET_WM_CM_S" and the screen's number) of a screen. Other display platforms (a Wayland
/// compositor, the offscreen platform) always blend. Main thread.
class X11DesktopCompositing final : public DesktopCompositing
{
public:
    [[nodiscard]] bool isActive() const override;

    /// Whether a client owns the compositing-manager selection of a screen of `connection`'s display.
    [[nodiscard]] static bool compositorRunning(xcb_connection_t *connection);
};

} // namespace quorvane::platform

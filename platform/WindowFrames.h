#pragma once

#include <QMargins>

class QWindow;

namespace quorvane::platform {

/// The frame (title bar, borders) a window manager puts around an ordinary top-level window, so
/// that the window can be sized and placed with its frame on the screen, also before it is first
/// shown. Tests use FakeWindowFrames.
class WindowFrames
{
public:
    virtual ~WindowFrames() = default;
    /// The margins of `window`'s frame: the frame it has; before the window manager has framed it,
    /// the frame the window manager says it will put around it; none where nothing frames it.
    /// Main thread.
    [[nodiscard]] virtual QMargins frameMargins(QWindow &window) const = 0;
};

} // namespace quorvane::platform

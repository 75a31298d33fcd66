#pragma once

#include "platform/WindowFrames.h"

#include <chrono>
#include <optional>

namespace quorvane::platform {

/// On X11 the window manager tells a window's frame in the window's "_NET_FRAME_EXTENTS" once it
/// framed it, and, asked with "_NET_REQUEST_FRAME_EXTENTS", already before the window is first
/// shown. Elsewhere (a Wayland compositor, the offscreen platform) the frame is what Qt knows.
/// Main thread.
class X11WindowFrames final : public WindowFrames
{
public:
    /// `answerTime`: how long the window manager has to answer; past it the window is taken to get
    /// no frame until it has one.
    explicit X11WindowFrames(std::chrono::milliseconds answerTime = std::chrono::seconds(1));

    [[nodiscard]] QMargins frameMargins(QWindow &window) const override;

    /// Asks the window manager for the frame it would put around `window` and waits up to
    /// `answerTime` for the answer; none without one (no X11, or a window manager that does not
    /// answer). It answers after everything the X server sent it before the question.
    [[nodiscard]] static std::optional<QMargins> askWindowManager(QWindow &window, std::chrono::milliseconds answerTime);

private:
    std::chrono::milliseconds m_answerTime;
};

} // namespace quorvane::platform

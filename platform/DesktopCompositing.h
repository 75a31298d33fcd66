#pragma once

namespace quorvane::platform {

/// Whether the desktop blends translucent windows into what lies beneath them. Without a
/// compositor a window's transparent pixels come out black, so a window with a shape of its own
/// must be cut to that shape instead. Tests use FakeDesktopCompositing.
class DesktopCompositing
{
public:
    virtual ~DesktopCompositing() = default;
    /// Asked each time it matters: a compositor can start or stop while the app runs.
    [[nodiscard]] virtual bool isActive() const = 0;
};

} // namespace quorvane::platform

#pragma once

#include <QList>
#include <QPoint>
#include <QRect>

namespace quorvane::platform {

/// One monitor: its whole rectangle and the part windows may use (without panels and docks),
/// both in the desktop's logical coordinates (y grows downwards).
struct ScreenArea {
    QRect geometry;
    QRect available;
    bool operator==(const ScreenArea &) const = default;
};

/// The monitors and the pointer, for placing windows. Tests use FakeScreens.
class Screens
{
public:
    virtual ~Screens() = default;
    /// The primary screen first; empty when no screen is attached.
    [[nodiscard]] virtual QList<ScreenArea> screens() const = 0;
    [[nodiscard]] virtual QPoint cursor() const = 0;
};

} // namespace quorvane::platform

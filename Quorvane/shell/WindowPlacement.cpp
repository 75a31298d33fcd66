/*
 * Geometry helpers for floating windows: screenAt picks a screen by distance to its rectangle,
 * besideAnchor uses it to put the status window below or above the tray icon or pointer, and
 * keptInside then shifts that frame into the screen's usable area; hudOrigin stands alone.
 */
#include "Quorvane/shell/WindowPlacement.h"

#include <limits>

namespace quorvane::WindowPlacement {

namespace {

// Squared distance from the point to the nearest point of rect, in 64 bits so large coordinates
// cannot overflow int; inside gives 0. Example: rect (0,0)-(99,99) and point (103,99) give dx 4,
// dy 0, result 16.
qint64 squaredDistance(const QRect &rect, QPoint point)
{
    const qint64 dx = point.x() < rect.left() ? rect.left() - point.x()
        : point.x() > rect.right()            ? point.x() - rect.right()
                                              : 0;
    const qint64 dy = point.y() < rect.top() ? rect.top() - point.y()
        : point.y() > rect.bottom()          ? point.y() - rect.bottom()
                                             : 0;
    return dx * dx + dy * dy;
}

} // namespace

int screenAt(const QList<platform::ScreenArea> &screens, QPoint point)
{
    int nearest = -1;
    qint64 best = std::numeric_limits<qint64>::max();
    for (int i = 0; i < screens.size(); ++i) {
        const qint64 distance = squaredDistance(screens[i].geometry, point);
        // A containing screen wins at once; among the others ties keep the lower index, since only
        // a strictly smaller distance replaces the best.
        if (distance == 0)
            return i;
        if (distance < best) {
            best = distance;
            nearest = i;
        }
    }
    return nearest;
}

QPoint hudOrigin(const QRect &available, QSize panel, int bottomDistance)
{
    const int x = available.x() + (available.width() - panel.width()) / 2;
    const int y = available.y() + available.height() - bottomDistance - panel.height();
    return { x, y };
}

QRect keptInside(QRect frame, const QRect &area)
{
    // Right and bottom are fixed first so that the left and top moves, done last, win when the
    // frame is larger than the area.
    if (frame.right() > area.right())
        frame.moveRight(area.right());
    if (frame.bottom() > area.bottom())
        frame.moveBottom(area.bottom());
    if (frame.left() < area.left())
        frame.moveLeft(area.left());
    if (frame.top() < area.top())
        frame.moveTop(area.top());
    return frame;
}

QRect besideAnchor(
    QSize window, const std::optional<QRect> &trayIcon, QPoint pointer, const QList<platform::ScreenArea> &screens)
{
    const QRect anchor = trayIcon && trayIcon->isValid() ? *trayIcon : QRect(pointer, QSize(1, 1));
    const int index = screenAt(screens, anchor.center());
    // Example: a 200-wide window under an icon at (500,0) sized 20×20 has centre x 509, so left
    // 409 and top 19 + 1 + 4 = 24.
    QRect frame(QPoint(anchor.center().x() - window.width() / 2, anchor.bottom() + 1 + anchorGap), window);
    if (index < 0)
        return frame;
    const platform::ScreenArea &screen = screens[index];
    // An anchor below the middle of its screen flips the window above it, its bottom edge
    // anchorGap pixels over the anchor.
    if (anchor.center().y() > screen.geometry.center().y())
        frame.moveBottom(anchor.top() - 1 - anchorGap);
    return keptInside(frame, screen.available);
}

} // namespace quorvane::WindowPlacement

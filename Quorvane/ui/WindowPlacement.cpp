/*
 * Computes screen choices and window rectangles from screen geometry, the tray icon's rectangle
 * and the pointer, without touching any window. A screen is chosen by containment, by squared
 * distance or by largest overlap. A position is then either clamped into a screen's available area
 * or centred on it. Fractional centres are rounded half away from zero, so the same inputs always
 * give the same pixel.
 */
#include "Quorvane/ui/WindowPlacement.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvane::WindowPlacement {

namespace {

// Gives zero when the point lies inside the rect, edges included, since right() and bottom() are
// the last pixels. Otherwise it gives the squared gap on each axis, computed in 64 bits. For rect
// (0,0,100,100) and point (102,50), dx is 3 and the result is 9.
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

QRect anchorRect(const std::optional<QRect> &trayIcon, QPoint pointer)
{
    // An invalid tray rectangle is treated like a missing one. The pointer becomes a 1x1
    // rectangle, so its centre is the pointer itself.
    return trayIcon && trayIcon->isValid() ? *trayIcon : QRect(pointer, QSize(1, 1));
}

} // namespace

int screenAt(const QList<platform::ScreenArea> &screens, QPoint point)
{
    int nearest = -1;
    qint64 best = std::numeric_limits<qint64>::max();
    for (int i = 0; i < screens.size(); ++i) {
        const qint64 distance = squaredDistance(screens[i].geometry, point);
        // An exact hit returns at once. Among screens at equal distance the earlier one wins,
        // because the comparison is strict.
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
    // Uses integer division. A 1000-wide area and a 301-wide panel give an x offset of 349.
    const int x = available.x() + (available.width() - panel.width()) / 2;
    const int y = available.y() + available.height() - bottomDistance - panel.height();
    return { x, y };
}

QRect keptInside(QRect frame, const QRect &area)
{
    // Right and bottom are pulled in first, then left and top. A frame larger than the area
    // therefore ends with its left and top edges on the area's.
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

int anchorScreen(const std::optional<QRect> &trayIcon, QPoint pointer, const QList<platform::ScreenArea> &screens)
{
    return screenAt(screens, anchorRect(trayIcon, pointer).center());
}

QRect besideAnchor(
    QSize window, const std::optional<QRect> &trayIcon, QPoint pointer, const QList<platform::ScreenArea> &screens)
{
    const QRect anchor = anchorRect(trayIcon, pointer);
    const int index = anchorScreen(trayIcon, pointer, screens);
    // By default the frame is centred on the anchor and starts anchorGap pixels below it;
    // bottom()+1 is the first row under the anchor.
    QRect frame(QPoint(anchor.center().x() - window.width() / 2, anchor.bottom() + 1 + anchorGap), window);
    // Without screens the frame is returned unclamped.
    if (index < 0)
        return frame;
    const platform::ScreenArea &screen = screens[index];
    // An anchor below its screen's vertical centre moves the frame above it, with the frame's
    // bottom anchorGap pixels above the anchor's top row.
    if (anchor.center().y() > screen.geometry.center().y())
        frame.moveBottom(anchor.top() - 1 - anchorGap);
    return keptInside(frame, screen.available);
}

int roundedHalfAway(double value)
{
    return int(std::round(value));
}

QRect centeredFrame(QSize frame, const QRect &available)
{
    const QRectF area(available);
    const double w = frame.width();
    const double h = frame.height();
    double x = area.left();
    // The frame is centred only when the area is strictly wider than it. Area 0..1000 with a
    // 300-wide frame gives x = 500 - 150 = 350.
    if (area.width() > w)
        x = std::min(std::max(area.left(), area.center().x() - w / 2), area.left() + area.width() - w);
    double y = area.top();
    if (h < area.height())
        y = std::min(std::max(area.top(), area.center().y() - h / 2), area.top() + area.height() - h);
    return { QPoint(roundedHalfAway(x), roundedHalfAway(y)), frame };
}

QSize onboardingContentSize(const std::optional<QRect> &available)
{
    if (!available || available->width() <= 0 || available->height() <= 0)
        return onboardingNaturalSize;
    // Each side is the smaller of 92 % of the area and the natural size, truncated. A 600-high
    // area gives 552.
    return { int(std::min(0.92 * available->width(), double(onboardingNaturalSize.width()))),
        int(std::min(0.92 * available->height(), double(onboardingNaturalSize.height()))) };
}

std::optional<int> screenHolding(const QRect &frame, const QList<platform::ScreenArea> &screens)
{
    std::optional<int> best;
    // Only a strictly larger overlap replaces the current best, so among equally covered screens
    // the first is kept. When no screen overlaps the frame, the result stays empty.
    qint64 bestArea = 0;
    for (int i = 0; i < screens.size(); ++i) {
        const QRect overlap = frame & screens[i].geometry;
        const qint64 area = qint64(overlap.width()) * overlap.height();
        if (!overlap.isEmpty() && area > bestArea) {
            bestArea = area;
            best = i;
        }
    }
    return best;
}

std::optional<Recentring> recentring(const QRect &frame, const QList<platform::ScreenArea> &screens, QPoint pointer,
    std::optional<int> windowScreen, bool forceCenter)
{
    if (screens.isEmpty())
        return std::nullopt;
    if (!forceCenter) {
        for (const platform::ScreenArea &screen : screens) {
            // Any single screen must show minimumVisiblePart. Visible pieces on two screens do not
            // add up.
            const QRect visible = frame & screen.available;
            if (visible.width() >= minimumVisiblePart.width() && visible.height() >= minimumVisiblePart.height())
                return std::nullopt;
        }
    }
    // Falls back to screen 0 when no screen holds the pointer and windowScreen is missing or out
    // of range.
    int target = 0;
    const auto under = std::find_if(
        screens.begin(), screens.end(), [&](const platform::ScreenArea &s) { return s.geometry.contains(pointer); });
    if (under != screens.end())
        target = int(under - screens.begin());
    else if (windowScreen && *windowScreen >= 0 && *windowScreen < screens.size())
        target = *windowScreen;
    const QRectF area(screens[target].available);
    // A 1920-wide area at 0 and an 801-wide frame give x = round(960 - 400.5) = 560.
    return Recentring { target,
        QPoint(roundedHalfAway(area.center().x() - frame.width() / 2.0),
            roundedHalfAway(area.center().y() - frame.height() / 2.0)) };
}

} // namespace quorvane::WindowPlacement

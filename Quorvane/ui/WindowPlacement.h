#pragma once

#include "platform/Screens.h"

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

namespace quorvane {

/// Where the floating windows go, as pure functions over rectangles in the desktop's logical
/// coordinates (y grows downwards).
namespace WindowPlacement {

/// The screen whose rectangle holds `point`, else the one nearest to it; -1 without screens.
[[nodiscard]] int screenAt(const QList<platform::ScreenArea> &screens, QPoint point);

/// The HUD's top-left corner: centred horizontally on `available`, its bottom edge
/// `bottomDistance` above the bottom of `available`.
[[nodiscard]] QPoint hudOrigin(const QRect &available, QSize panel, int bottomDistance);

/// `frame` moved, never resized, to lie inside `area`. A frame larger than the area keeps its
/// top and left edges inside, where a window's title and first lines are.
[[nodiscard]] QRect keptInside(QRect frame, const QRect &area);

/// The screen the status window opens on beside the tray icon (or the pointer, standing in for
/// it): the one holding the icon's centre, else the nearest; -1 without screens.
[[nodiscard]] int anchorScreen(
    const std::optional<QRect> &trayIcon, QPoint pointer, const QList<platform::ScreenArea> &screens);

/// The status window next to the tray icon: centred under it when the icon sits in the upper
/// half of its screen, above it otherwise. Without the icon's rectangle (several trays do not
/// report one) the pointer stands in for it. Always kept inside the screen's usable area.
[[nodiscard]] QRect besideAnchor(
    QSize window, const std::optional<QRect> &trayIcon, QPoint pointer, const QList<platform::ScreenArea> &screens);

/// Gap between the tray icon (or pointer) and the status window.
inline constexpr int anchorGap = 4;

/// `value` rounded to the nearest integer, halves away from zero.
[[nodiscard]] int roundedHalfAway(double value);

/// A window frame of `frame` size centred on `available` and kept inside it. A frame wider than the
/// area starts at its left edge; one at least as tall starts at its top, so the title bar stays
/// reachable.
[[nodiscard]] QRect centeredFrame(QSize frame, const QRect &available);

/// The onboarding window's content size on a screen whose usable area is `available`: 520 x 640,
/// each side reduced to 92 % of a smaller area; 520 x 640 without a screen or for an empty area.
[[nodiscard]] QSize onboardingContentSize(const std::optional<QRect> &available);
inline constexpr QSize onboardingNaturalSize { 520, 640 };

/// Where a window that is shown again goes: the screen chosen and the new top-left corner of its frame.
struct Recentring {
    int screen = -1;
    QPoint origin;
    bool operator==(const Recentring &) const = default;
};

/// Whether and where to move a window whose frame is `frame` before it is shown again. Nothing
/// without screens, and nothing (it stays) when at least 100 x 50 of it lies on a screen's usable
/// area, unless `forceCenter`. Otherwise it is centred on the usable area of the screen under the
/// pointer, else of `windowScreen` (the screen it is on), else of the first screen.
[[nodiscard]] std::optional<Recentring> recentring(const QRect &frame, const QList<platform::ScreenArea> &screens,
    QPoint pointer, std::optional<int> windowScreen, bool forceCenter);
inline constexpr QSize minimumVisiblePart { 100, 50 };

/// The screen holding the largest part of `frame`; nothing when it lies on none.
[[nodiscard]] std::optional<int> screenHolding(const QRect &frame, const QList<platform::ScreenArea> &screens);

} // namespace WindowPlacement

} // namespace quorvane

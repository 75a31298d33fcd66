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

/// The status window next to the tray icon: centred under it when the icon sits in the upper
/// half of its screen, above it otherwise. Without the icon's rectangle (several trays do not
/// report one) the pointer stands in for it. Always kept inside the screen's usable area.
[[nodiscard]] QRect besideAnchor(
    QSize window, const std::optional<QRect> &trayIcon, QPoint pointer, const QList<platform::ScreenArea> &screens);

/// Gap between the tray icon (or pointer) and the status window.
inline constexpr int anchorGap = 4;

} // namespace WindowPlacement

} // namespace quorvane

/*
 * Supplies the History pane's colours, derived from the palette, its scaled fonts and its symbol
 * icons as static helpers. icon draws a pixmap at twice the requested size. It takes the shape
 * from the freedesktop icon theme when a name maps to an installed icon and tints it; otherwise it
 * draws the shape with paintSymbol. It then caches the result by symbol, colour and extent.
 * paintSymbol maps the target box onto a unit square, so every shape is given in fractions of the
 * box.
 */
#include "Quorvane/history/HistoryPaneStyle.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>
#include <numbers>

namespace quorvane {

namespace {

using Symbol = HistoryPaneStyle::Symbol;

// Freedesktop icon names; symbols without one are always drawn.
QString themeName(Symbol symbol)
{
    switch (symbol) {
    case Symbol::Star:
        return QStringLiteral("non-starred");
    case Symbol::StarFill:
        return QStringLiteral("starred");
    case Symbol::ChevronRight:
        return QStringLiteral("go-next");
    case Symbol::Copy:
        return QStringLiteral("edit-copy");
    case Symbol::Trash:
        return QStringLiteral("user-trash");
    case Symbol::MagnifyingGlass:
        return QStringLiteral("edit-find");
    case Symbol::ClearText:
        return QStringLiteral("edit-clear");
    case Symbol::Sync:
        return QStringLiteral("view-refresh");
    case Symbol::LockShield:
        return QStringLiteral("security-high");
    case Symbol::Tray:
        return QStringLiteral("mail-folder-inbox");
    case Symbol::Circle:
    case Symbol::CheckmarkCircle:
        break;
    }
    return {};
}

// Ten vertices alternate between outer radius 0.5 and inner radius 0.21, 36° apart and starting
// straight up. The centre is lowered to y 0.54 so the points fill the unit square: i 0 lands at
// (0.5, 0.04) and i 4 at about (0.79, 0.94).
QPainterPath starPath()
{
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
        const double radius = i % 2 == 0 ? 0.5 : 0.21;
        const double angle = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
        const QPointF point(0.5 + radius * std::cos(angle), 0.54 + radius * std::sin(angle));
        if (i == 0)
            path.moveTo(point);
        else
            path.lineTo(point);
    }
    path.closeSubpath();
    return path;
}

} // namespace

// Secondary, tertiary and divider all take the palette's WindowText and lower only its alpha, to
// 0.6, 0.35 and 0.15, so they follow light and dark palettes alike.
QColor HistoryPaneStyle::secondary(const QPalette &palette)
{
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.6);
    return color;
}

QColor HistoryPaneStyle::tertiary(const QPalette &palette)
{
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.35);
    return color;
}

QColor HistoryPaneStyle::accent(const QPalette &palette)
{
    return palette.color(QPalette::Highlight);
}

QColor HistoryPaneStyle::destructive()
{
    // A fixed red whatever the palette, at 70 % opacity.
    QColor red(0xff, 0x45, 0x3a);
    red.setAlphaF(0.7);
    return red;
}

QColor HistoryPaneStyle::divider(const QPalette &palette)
{
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.15);
    return color;
}

QColor HistoryPaneStyle::fieldFill()
{
    return QColor(255, 255, 255, 15);
}

QFont HistoryPaneStyle::caption(const QFont &base)
{
    QFont font = base;
    // Scales the point size by 0.85 with a floor of 7 points: 10 pt gives 8.5 and 8 pt gives 7. Qt
    // reports -1 for a font sized in pixels, and that also ends at 7.
    font.setPointSizeF(std::max(7.0, base.pointSizeF() * 0.85));
    return font;
}

QFont HistoryPaneStyle::caption2(const QFont &base)
{
    QFont font = base;
    // The same rule at 0.8: 10 pt gives 8 and 8 pt gives 7.
    font.setPointSizeF(std::max(7.0, base.pointSizeF() * 0.8));
    return font;
}

QFont HistoryPaneStyle::headline(const QFont &base)
{
    QFont font = base;
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont HistoryPaneStyle::sized(const QFont &base, int pixelSize, QFont::Weight weight)
{
    QFont font = base;
    // Setting a pixel size replaces any point size the base font had.
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QIcon HistoryPaneStyle::icon(Symbol symbol, const QColor &color, int extent)
{
    // A static cache keyed by symbol, RGBA and extent; entries are never removed, so each
    // combination is drawn once for the life of the process.
    static QHash<QString, QIcon> cache;
    const QString key = QStringLiteral("%1:%2:%3").arg(int(symbol)).arg(color.rgba()).arg(extent);
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return *it;

    // Drawn at twice the size so that it stays sharp on scaled screens.
    constexpr qreal scale = 2.0;
    // An extent of 14 gives a 28×28 pixmap, and a device pixel ratio of 2 makes it report 14×14
    // logical pixels, so the painting below uses logical coordinates.
    QPixmap pixmap(QSize(extent, extent) * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QString name = themeName(symbol);
    const QIcon themed = name.isEmpty() ? QIcon() : QIcon::fromTheme(name);
    if (!themed.isNull()) {
        themed.paint(&painter, QRect(0, 0, extent, extent));
        // SourceIn keeps the theme icon's alpha and replaces its colours with `color`, so themed
        // icons get the same tint as drawn ones.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRect(0, 0, extent, extent), color);
    } else {
        paintSymbol(painter, symbol, QRectF(0, 0, extent, extent), color);
    }
    // Painting finishes before the pixmap becomes the icon.
    painter.end();
    const QIcon result(pixmap);
    cache.insert(key, result);
    return result;
}

void HistoryPaneStyle::paintSymbol(QPainter &painter, Symbol symbol, const QRectF &box, const QColor &color)
{
    // save and restore keep the transform, pen, brush and composition mode set below from reaching
    // the caller's painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    // After this scale, coordinates run from 0 to 1 across the box and the 0.09 pen is 9 % of its
    // width, about 1.3 px for a 14 px box.
    painter.scale(box.width(), box.height());
    QPen pen(color, 0.09, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);

    switch (symbol) {
    case Symbol::Star:
        painter.drawPath(starPath());
        break;
    case Symbol::StarFill:
        painter.setBrush(color);
        painter.drawPath(starPath());
        break;
    case Symbol::ChevronRight:
        pen.setWidthF(0.14);
        painter.setPen(pen);
        painter.drawPolyline(QPolygonF { { 0.36, 0.18 }, { 0.68, 0.5 }, { 0.36, 0.82 } });
        break;
    case Symbol::Circle:
        painter.drawEllipse(QRectF(0.06, 0.06, 0.88, 0.88));
        break;
    case Symbol::CheckmarkCircle: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QRectF(0.02, 0.02, 0.96, 0.96));
        // Clear mode makes whatever is drawn next transparent, so the tick is cut out of the
        // filled disc; the black pen only supplies coverage.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        pen.setColor(Qt::black);
        pen.setWidthF(0.12);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPolyline(QPolygonF { { 0.28, 0.52 }, { 0.44, 0.68 }, { 0.73, 0.36 } });
        break;
    }
    case Symbol::Copy:
        painter.drawRoundedRect(QRectF(0.12, 0.3, 0.5, 0.58), 0.08, 0.08);
        painter.drawPolyline(
            QPolygonF { { 0.34, 0.18 }, { 0.34, 0.12 }, { 0.88, 0.12 }, { 0.88, 0.66 }, { 0.74, 0.66 } });
        break;
    case Symbol::Trash:
        painter.drawLine(QPointF(0.12, 0.24), QPointF(0.88, 0.24));
        painter.drawPolyline(QPolygonF { { 0.38, 0.24 }, { 0.4, 0.1 }, { 0.6, 0.1 }, { 0.62, 0.24 } });
        painter.drawPolygon(QPolygonF { { 0.22, 0.24 }, { 0.28, 0.9 }, { 0.72, 0.9 }, { 0.78, 0.24 } });
        painter.drawLine(QPointF(0.42, 0.4), QPointF(0.43, 0.74));
        painter.drawLine(QPointF(0.58, 0.4), QPointF(0.57, 0.74));
        break;
    case Symbol::MagnifyingGlass:
        pen.setWidthF(0.11);
        painter.setPen(pen);
        painter.drawEllipse(QRectF(0.1, 0.1, 0.56, 0.56));
        painter.drawLine(QPointF(0.6, 0.6), QPointF(0.9, 0.9));
        break;
    case Symbol::ClearText: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QRectF(0.02, 0.02, 0.96, 0.96));
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        pen.setColor(Qt::black);
        pen.setWidthF(0.11);
        painter.setPen(pen);
        painter.drawLine(QPointF(0.34, 0.34), QPointF(0.66, 0.66));
        painter.drawLine(QPointF(0.66, 0.34), QPointF(0.34, 0.66));
        break;
    }
    case Symbol::Sync: {
        const QRectF ring(0.14, 0.14, 0.72, 0.72);
        // Qt arcs take sixteenths of a degree. The two 140° arcs from 20° and 200° leave gaps at
        // the right and the left, and each triangle sits at an arc end beside a gap.
        painter.drawArc(ring, 20 * 16, 140 * 16);
        painter.drawArc(ring, 200 * 16, 140 * 16);
        painter.setBrush(color);
        painter.setPen(Qt::NoPen);
        painter.drawPolygon(QPolygonF { { 0.7, 0.12 }, { 0.92, 0.34 }, { 0.64, 0.4 } });
        painter.drawPolygon(QPolygonF { { 0.3, 0.88 }, { 0.08, 0.66 }, { 0.36, 0.6 } });
        break;
    }
    case Symbol::LockShield: {
        QPainterPath shield;
        shield.moveTo(0.5, 0.04);
        shield.lineTo(0.88, 0.18);
        shield.cubicTo(0.88, 0.6, 0.72, 0.84, 0.5, 0.96);
        shield.cubicTo(0.28, 0.84, 0.12, 0.6, 0.12, 0.18);
        shield.closeSubpath();
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPath(shield);
        // The lock body and its shackle are cleared out of the filled shield, as with the
        // checkmark.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.setBrush(Qt::black);
        painter.drawRoundedRect(QRectF(0.36, 0.44, 0.28, 0.22), 0.03, 0.03);
        pen.setColor(Qt::black);
        pen.setWidthF(0.06);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawArc(QRectF(0.4, 0.3, 0.2, 0.26), 0, 180 * 16);
        break;
    }
    case Symbol::Tray:
        // The polyline draws the sloped rim and the polygon draws the base with a notch between x
        // 0.34 and 0.66; both meet on the y 0.56 line.
        painter.drawPolyline(QPolygonF { { 0.08, 0.56 }, { 0.22, 0.2 }, { 0.78, 0.2 }, { 0.92, 0.56 } });
        painter.drawPolygon(QPolygonF { { 0.08, 0.56 }, { 0.34, 0.56 }, { 0.4, 0.66 }, { 0.6, 0.66 }, { 0.66, 0.56 },
            { 0.92, 0.56 }, { 0.92, 0.84 }, { 0.08, 0.84 } });
        break;
    }
    painter.restore();
}

} // namespace quorvane

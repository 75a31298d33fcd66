/*
 * Draws a four-colour G from three ring segments and a blue part (a fourth segment plus a
 * horizontal bar), all on a 24-unit grid scaled to the target square. `paint` is static and does
 * all the drawing. `pixmap` renders the mark into a transparent image at a given pixel ratio, for
 * use as a button icon. `paintEvent` paints it into the largest centred square that fits the
 * widget, which has no background of its own.
 */
#include "TrelvoAccount/signin/ui/GoogleGGlyph.h"

#include <QPainter>
#include <QPainterPath>

namespace trelvo {

namespace {

// The ring is 4 units thick, from radius 6 to 10 about (12, 12), leaving a 2-unit margin on each
// side of the grid.
constexpr QPointF centre { 12, 12 };
constexpr qreal outerRadius = 10;
constexpr qreal innerRadius = 6;

// The part of the ring between `start` and `start + sweep` degrees (counter-clockwise from three
// o'clock), on the 24-unit grid.
QPainterPath ringSegment(qreal start, qreal sweep)
{
    const QRectF outer(centre.x() - outerRadius, centre.y() - outerRadius, 2 * outerRadius, 2 * outerRadius);
    const QRectF inner(centre.x() - innerRadius, centre.y() - innerRadius, 2 * innerRadius, 2 * innerRadius);
    QPainterPath path;
    // Starts the path on the outer circle at `start` without a line from the origin.
    path.arcMoveTo(outer, start);
    path.arcTo(outer, start, sweep);
    // Going back along the inner circle with the negated sweep closes an annular sector. For
    // example, (-45, 45) spans from 45° below three o'clock up to three o'clock.
    path.arcTo(inner, start + sweep, -sweep);
    path.closeSubpath();
    return path;
}

} // namespace

GoogleGGlyph::GoogleGGlyph(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void GoogleGGlyph::paint(QPainter &painter, const QRectF &rect)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.translate(rect.topLeft());
    // Only the width sets the scale. An 18-pixel square gives 0.75, so the outer radius becomes
    // 7.5 pixels.
    const qreal unit = rect.width() / 24.0;
    painter.scale(unit, unit);

    // Blue: the bar into the middle and the lower right arc; the gap above it is the G's mouth.
    QPainterPath blue = ringSegment(-45, 45);
    // The bar runs from x 12 to 22 and y 10 to 14. It is as thick as the ring and reaches its
    // outer edge.
    blue.addRect(QRectF(centre.x(), centre.y() - 2, outerRadius, 4));
    // The bar overlaps the arc; under the default odd-even rule that overlap would be left
    // unfilled.
    blue.setFillRule(Qt::WindingFill);
    const struct {
        QPainterPath path;
        QColor colour;
    } parts[] = {
        { blue, QColor::fromRgbF(0.26f, 0.52f, 0.96f) },
        { ringSegment(205, 110), QColor::fromRgbF(0.20f, 0.66f, 0.33f) },
        { ringSegment(150, 55), QColor::fromRgbF(0.98f, 0.74f, 0.02f) },
        { ringSegment(40, 110), QColor::fromRgbF(0.92f, 0.26f, 0.21f) },
    };
    // The segments meet end to end: red 40–150°, yellow 150–205°, green 205–315° and blue
    // 315–360°. The open 0–40° is the mouth.
    for (const auto &part : parts)
        painter.fillPath(part.path, part.colour);
    // Restores the caller's transform, pen and hints, since the painter belongs to the caller.
    painter.restore();
}

QPixmap GoogleGGlyph::pixmap(int size, qreal devicePixelRatio)
{
    // The backing store is in device pixels: size 18 at ratio 1.5 gives 27 × 27.
    QPixmap image(QSize(size, size) * devicePixelRatio);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // With the ratio set, the painter works in logical units, so the rect is the logical size.
    paint(painter, QRectF(0, 0, size, size));
    return image;
}

void GoogleGGlyph::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // A 30 × 18 widget gets an 18-unit square offset 6 from the left.
    const qreal side = qMin(width(), height());
    paint(painter, QRectF((width() - side) / 2, (height() - side) / 2, side, side));
}

} // namespace trelvo

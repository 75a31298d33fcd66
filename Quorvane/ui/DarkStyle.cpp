/*
 * Gives the application its dark look through a proxy style: each override handles a few elements
 * itself and passes every other element, hint and control to the base style it wraps. Check-box
 * indicators and command-button panels are drawn by free helpers inside an antialiased painter
 * that is saved and restored around them. Menu panels get a lighter ground, and menu frames and
 * panels get an edge. Scroll bars are repainted over the base style's own sub-control layout.
 * Shared helpers keep pens inside each rectangle and draw the accent ring for keyboard focus.
 */
#include "Quorvane/ui/DarkStyle.h"

#include "Quorvane/ui/Theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

namespace quorvane {

namespace {

// True only when the control has focus and its state also carries the keyboard-focus-change flag;
// focus alone draws no ring.
bool keyboardFocus(const QStyleOption *option)
{
    return (option->state & QStyle::State_HasFocus) && (option->state & QStyle::State_KeyboardFocusChange);
}

// The edge of a rectangle drawn with a pen of `width`, inside it.
QRectF inside(const QRect &rect, qreal width)
{
    // A stroke straddles its path, so insetting by half the pen keeps all of it within `rect`: a
    // 1.0 pen on a 20×20 rect strokes from 0.5 to 19.5, exactly over the edge pixels.
    const qreal half = width / 2;
    return QRectF(rect).adjusted(half, half, -half, -half);
}

void drawFocusRing(QPainter *painter, const QRect &rect, qreal radius)
{
    painter->setPen(QPen(Theme::accent(), 1.5));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(inside(rect, 1.5), radius, radius);
}

void drawCheckBox(const QStyleOption *option, QPainter *painter)
{
    const bool enabled = option->state & QStyle::State_Enabled;
    const bool on = option->state & QStyle::State_On;
    const bool partly = option->state & QStyle::State_NoChange;
    const QRectF box = inside(option->rect, 1.0);
    // The corner radius scales with the box: a 16-pixel indicator is 15 wide after the inset,
    // which gives a radius of 3.
    const qreal radius = box.width() / 5;
    if (on || partly) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(enabled ? Theme::accent() : Theme::withAlpha(Theme::accent(), 0.35));
    } else {
        // Empty, the box is only its edge: it has to read against the window, not vanish into it.
        const bool hovered = enabled && (option->state & QStyle::State_MouseOver);
        const QColor edge = !enabled ? Theme::tertiaryText() : hovered ? Theme::primaryText() : Theme::secondaryText();
        painter->setPen(QPen(edge, 1.0));
        painter->setBrush(option->palette.brush(QPalette::Base));
    }
    painter->drawRoundedRect(box, radius, radius);

    const QColor mark = enabled ? QColor(Qt::white) : Theme::withAlpha(Qt::white, 0.5);
    const qreal w = box.width();
    const qreal h = box.height();
    // The mark's stroke is a seventh of the box width but never under 1.5: a box 15 wide gives
    // about 2.14.
    painter->setPen(QPen(mark, qMax(1.5, w / 7), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(Qt::NoBrush);
    if (on) {
        QPainterPath tick;
        tick.moveTo(box.left() + w * 0.24, box.top() + h * 0.52);
        tick.lineTo(box.left() + w * 0.43, box.top() + h * 0.71);
        tick.lineTo(box.left() + w * 0.77, box.top() + h * 0.31);
        painter->drawPath(tick);
    } else if (partly) {
        painter->drawLine(
            QPointF(box.left() + w * 0.27, box.center().y()), QPointF(box.right() - w * 0.27, box.center().y()));
    }
    // The ring grows 2 pixels past the indicator on every side, and its radius grows by the same
    // 2, so its corners stay concentric with the box's.
    if (keyboardFocus(option))
        drawFocusRing(painter, option->rect.adjusted(-2, -2, 2, 2), radius + 2);
}

void drawButtonPanel(const QStyleOption *option, QPainter *painter)
{
    const bool enabled = option->state & QStyle::State_Enabled;
    const bool down = option->state & (QStyle::State_Sunken | QStyle::State_On);
    const bool hovered = enabled && (option->state & QStyle::State_MouseOver);
    // The cast gives null for options that are not button options, and such panels are then never
    // drawn as default.
    const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
    const bool isDefault = button && (button->features & QStyleOptionButton::DefaultButton);

    QColor fill = option->palette.color(QPalette::Button);
    // Pressed wins over hover: darker(130) divides the colour's value by 1.3, and lighter(125)
    // multiplies it by 1.25.
    if (down)
        fill = fill.darker(130);
    else if (hovered)
        fill = fill.lighter(125);
    QColor edge = Theme::controlEdge();
    // A disabled button halves the alpha of both fill and edge and never gets the accent edge;
    // only an enabled default button does.
    if (!enabled) {
        fill = Theme::withAlpha(fill, 0.5);
        edge = Theme::withAlpha(edge, 0.5);
    } else if (isDefault) {
        edge = Theme::accent();
    }
    const qreal radius = 5;
    painter->setPen(QPen(edge, 1.0));
    painter->setBrush(fill);
    painter->drawRoundedRect(inside(option->rect, 1.0), radius, radius);
    if (keyboardFocus(option))
        drawFocusRing(painter, option->rect, radius);
}

// The triangle's half-extent is 30 % of the area's shorter side: in a 16×16 area it is 4.8, so a
// down arrow is 9.6 wide and 4.8 tall around the centre. Any direction other than up, down or left
// is drawn pointing right.
void drawArrow(QPainter *painter, const QRect &area, Qt::ArrowType direction, const QColor &colour)
{
    const qreal size = qMin(area.width(), area.height()) * 0.3;
    const QPointF c = QRectF(area).center();
    QPolygonF triangle;
    switch (direction) {
    case Qt::UpArrow:
        triangle << QPointF(c.x() - size, c.y() + size / 2) << QPointF(c.x() + size, c.y() + size / 2)
                 << QPointF(c.x(), c.y() - size / 2);
        break;
    case Qt::DownArrow:
        triangle << QPointF(c.x() - size, c.y() - size / 2) << QPointF(c.x() + size, c.y() - size / 2)
                 << QPointF(c.x(), c.y() + size / 2);
        break;
    case Qt::LeftArrow:
        triangle << QPointF(c.x() + size / 2, c.y() - size) << QPointF(c.x() + size / 2, c.y() + size)
                 << QPointF(c.x() - size / 2, c.y());
        break;
    default:
        triangle << QPointF(c.x() - size / 2, c.y() - size) << QPointF(c.x() - size / 2, c.y() + size)
                 << QPointF(c.x() + size / 2, c.y());
        break;
    }
    painter->setPen(Qt::NoPen);
    painter->setBrush(colour);
    painter->drawPolygon(triangle);
}

} // namespace

// A null base is replaced by a Fusion style from the factory, and the proxy style takes ownership
// of whichever base it gets.
DarkStyle::DarkStyle(QStyle *base)
    : QProxyStyle(base ? base : QStyleFactory::create(QStringLiteral("Fusion")))
{ }

int DarkStyle::styleHint(
    StyleHint hint, const QStyleOption *option, const QWidget *widget, QStyleHintReturn *returnData) const
{
    // The base asks the desktop's theme, and some themes want an icon on every standard button of
    // a dialog: a red cross beside "Cancel" reads as a warning where none is meant.
    if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
        return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

QPalette DarkStyle::standardPalette() const
{
    return Theme::palette();
}

void DarkStyle::drawPrimitive(
    PrimitiveElement element, const QStyleOption *option, QPainter *painter, const QWidget *widget) const
{
    switch (element) {
    case PE_IndicatorCheckBox:
        // Each element drawn here saves and restores the painter, so the antialiasing hint, pen
        // and brush set here do not leak into the caller's painting.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        drawCheckBox(option, painter);
        painter->restore();
        return;
    case PE_PanelButtonCommand:
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        drawButtonPanel(option, painter);
        painter->restore();
        return;
    case PE_FrameMenu:
    case PE_PanelMenu:
        // Open lists and menus lie over a window as dark as they are: a lighter ground and an edge.
        painter->save();
        if (element == PE_PanelMenu)
            painter->fillRect(option->rect, Theme::popupBackground());
        painter->setPen(Theme::controlEdge());
        painter->setBrush(Qt::NoBrush);
        // Half a pixel in on each side puts the 1-pixel edge on whole pixels inside the rectangle.
        painter->drawRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5));
        painter->restore();
        return;
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
}

void DarkStyle::drawComplexControl(
    ComplexControl control, const QStyleOptionComplex *option, QPainter *painter, const QWidget *widget) const
{
    const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
    // Anything other than a scroll bar, and any scroll-bar option that is not a slider option,
    // goes to the base style untouched.
    if (control != CC_ScrollBar || !bar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // A track a shade lighter than the window and a handle that stands out from both; the parts
    // keep Fusion's places, so clicks land where they always did.
    const bool enabled = option->state & State_Enabled;
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const auto pressed
        = [&](SubControl part) { return (bar->state & State_Sunken) && (bar->activeSubControls & part); };
    const auto hovered
        = [&](SubControl part) { return enabled && (bar->state & State_MouseOver) && (bar->activeSubControls & part); };
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillRect(option->rect, option->palette.color(QPalette::Window));
    painter->fillRect(option->rect, Theme::withAlpha(Qt::white, 0.04));

    // This class does not override subControlRect, so the base style's layout decides where each
    // part lies.
    const QRect handle = subControlRect(control, option, SC_ScrollBarSlider, widget);
    if (enabled && handle.isValid() && (bar->subControls & SC_ScrollBarSlider)) {
        // Handle opacity steps up from 0.34 at rest to 0.48 under the pointer and 0.6 while
        // pressed; a disabled bar draws no handle at all.
        const qreal alpha = pressed(SC_ScrollBarSlider) ? 0.6 : hovered(SC_ScrollBarSlider) ? 0.48 : 0.34;
        // The handle is inset 3 pixels across the bar and 1 along it, and a radius of half its
        // thickness rounds it into a pill: a 14×60 handle on a vertical bar becomes 8×58 with
        // radius 4.
        const QRectF shape = QRectF(handle).adjusted(
            horizontal ? 1 : 3, horizontal ? 3 : 1, horizontal ? -1 : -3, horizontal ? -3 : -1);
        const qreal radius = qMin(shape.width(), shape.height()) / 2;
        painter->setPen(Qt::NoPen);
        painter->setBrush(Theme::withAlpha(Qt::white, alpha));
        painter->drawRoundedRect(shape, radius, radius);
    }
    for (const SubControl part : { SC_ScrollBarSubLine, SC_ScrollBarAddLine }) {
        if (!(bar->subControls & part))
            continue;
        const QRect area = subControlRect(control, option, part, widget);
        if (!area.isValid())
            continue;
        const bool back = part == SC_ScrollBarSubLine;
        const Qt::ArrowType direction
            = horizontal ? (back ? Qt::LeftArrow : Qt::RightArrow) : (back ? Qt::UpArrow : Qt::DownArrow);
        const QColor colour = !enabled       ? Theme::tertiaryText()
            : pressed(part) || hovered(part) ? Theme::primaryText()
                                             : Theme::secondaryText();
        drawArrow(painter, area, direction, colour);
    }
    painter->restore();
}

} // namespace quorvane

/*
 * Draws one full-width row as a symbol in a fixed column followed by a left-aligned title, with a
 * rounded accent background while highlighted. Enter and leave events drive the hover flag through
 * setHovered, which repaints only on a change. The row takes no keyboard focus and stretches only
 * horizontally.
 */
#include "Quorvane/ui/MenuBarRowButton.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>

namespace quorvane {

MenuBarRowButton::MenuBarRowButton(Theme::Symbol icon, const QString &title, QWidget *parent)
    : QAbstractButton(parent)
    , m_icon(icon)
{
    setText(title);
    setAccessibleName(title);
    setFont(Theme::font(titleSize));
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize MenuBarRowButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The height fits the taller of the text and the icon: with a 16-pixel font line it is 5 + 16
    // + 5 = 26.
    const int content = qMax(metrics.height(), iconSize);
    return { horizontalMargin * 2 + iconWidth + spacing + metrics.horizontalAdvance(text()),
        verticalMargin * 2 + content };
}

QSize MenuBarRowButton::minimumSizeHint() const
{
    // The minimum keeps only the margins and the icon column, 30 pixels wide, so the row may
    // shrink below its title's width.
    return { horizontalMargin * 2 + iconWidth, sizeHint().height() };
}

void MenuBarRowButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isHighlighted()) {
        QPainterPath background;
        background.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
        painter.fillPath(background, Theme::withAlpha(Theme::accent(), 0.18));
    }
    const QColor colour = isEnabled() ? Theme::primaryText() : Theme::secondaryText();
    // The 12-pixel icon is centred in the 14-pixel column at x = 8 + 1 = 9; the title starts at 8
    // + 14 + 8 = 30.
    const int iconX = horizontalMargin + (iconWidth - iconSize) / 2;
    painter.drawPixmap(
        iconX, (height() - iconSize) / 2, Theme::symbolPixmap(m_icon, colour, iconSize, devicePixelRatioF()));
    painter.setPen(colour);
    painter.setFont(font());
    const QRect title(
        horizontalMargin + iconWidth + spacing, 0, width() - horizontalMargin * 2 - iconWidth - spacing, height());
    painter.drawText(title, Qt::AlignLeft | Qt::AlignVCenter, text());
}

void MenuBarRowButton::enterEvent(QEnterEvent *event)
{
    setHovered(true);
    QAbstractButton::enterEvent(event);
}

void MenuBarRowButton::leaveEvent(QEvent *event)
{
    setHovered(false);
    QAbstractButton::leaveEvent(event);
}

void MenuBarRowButton::setHovered(bool hovered)
{
    // Disabled widgets still receive enter and leave; a disabled row keeps its hover state as it was.
    if (!isEnabled() || hovered == m_hovered)
        return;
    m_hovered = hovered;
    update();
}

} // namespace quorvane

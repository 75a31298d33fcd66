/*
 * Two constructors build either a text button or a symbol button. The optional symbol decides
 * which branch sizeHint and paintEvent take, and both branches draw in the one stored colour.
 */
#include "Quorvane/ui/PlainButton.h"

#include <QPainter>

namespace quorvane {

PlainButton::PlainButton(const QString &text, const QFont &font, const QColor &colour, QWidget *parent)
    : QAbstractButton(parent)
    , m_colour(colour)
{
    setText(text);
    setFont(font);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

PlainButton::PlainButton(Theme::Symbol symbol, int size, const QColor &colour, QWidget *parent)
    : QAbstractButton(parent)
    , m_colour(colour)
    , m_symbol(symbol)
    , m_symbolSize(size)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize PlainButton::sizeHint() const
{
    if (m_symbol)
        return { m_symbolSize, m_symbolSize };
    const QFontMetrics metrics(font());
    // A text button is the text's advance plus one pixel wide and the font's line height tall; a
    // symbol button is just its square size.
    return { metrics.horizontalAdvance(text()) + 1, metrics.height() };
}

void PlainButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Pressed controls dim, as plain buttons do.
    const QColor colour = isDown() ? Theme::withAlpha(m_colour, m_colour.alphaF() * 0.6) : m_colour;
    if (m_symbol) {
        const QPixmap pixmap = Theme::symbolPixmap(*m_symbol, colour, m_symbolSize, devicePixelRatioF());
        painter.drawPixmap((width() - m_symbolSize) / 2, (height() - m_symbolSize) / 2, pixmap);
        return;
    }
    painter.setFont(font());
    painter.setPen(colour);
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
}

} // namespace quorvane

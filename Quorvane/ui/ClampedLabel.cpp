/*
 * Lays plain text out for a given width, keeps the result and paints it line by line. linesFor
 * holds the layouts of the last four widths asked for, and layoutFor builds one either by eliding
 * a single flattened line or by wrapping with QTextLayout and eliding the remainder into the last
 * allowed line. Changing the text, the limit or the font drops the kept lines and the measured
 * natural width, then asks for new geometry and a repaint; sizeHint, heightForWidth and painting
 * all read through linesFor.
 */
#include "Quorvane/ui/ClampedLabel.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace quorvane {

namespace {

// Wide enough for a sentence, narrow enough that a label never asks for more than a window has.
constexpr int preferredWidth = 320;
// The widths whose lines are kept.
constexpr qsizetype keptWidths = 4;
// More characters than the preferred width can hold in any font the windows use.
constexpr qsizetype naturalWidthCharacters = 200;

} // namespace

ClampedLabel::ClampedLabel(QWidget *parent)
    : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

ClampedLabel::ClampedLabel(const QString &text, int maxLines, QWidget *parent)
    : ClampedLabel(parent)
{
    m_maxLines = maxLines;
    setText(text);
}

void ClampedLabel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    forgetLines();
    setAccessibleName(text);
    updateGeometry();
    update();
}

void ClampedLabel::setMaxLines(int lines)
{
    if (lines == m_maxLines)
        return;
    m_maxLines = lines;
    forgetLines();
    updateGeometry();
    update();
}

void ClampedLabel::setColor(const QColor &colour)
{
    QPalette p = palette();
    p.setColor(QPalette::WindowText, colour);
    setPalette(p);
}

void ClampedLabel::forgetLines()
{
    m_lines.clear();
    m_naturalWidth.reset();
}

const ClampedLabel::Lines &ClampedLabel::linesFor(int width) const
{
    for (const auto &[known, lines] : m_lines) {
        if (known == width)
            return lines;
    }
    // When full, the oldest width is dropped; a hit does not move an entry, so eviction goes by
    // insertion order.
    if (m_lines.size() == keptWidths)
        m_lines.removeFirst();
    m_lines.append({ width, layoutFor(width) });
    // The reference points into m_lines and stays valid only until the next miss changes the list.
    return m_lines.last().second;
}

ClampedLabel::Lines ClampedLabel::layoutFor(int width) const
{
    Lines result;
    if (m_text.isEmpty())
        return result;
    const QFontMetricsF metrics(font());
    // A width of 0 or less is treated as 1, so a layout still yields lines.
    width = qMax(width, 1);
    // With one line allowed, newlines become spaces and the whole text is elided to the width
    // without any wrapping.
    if (m_maxLines == 1) {
        QString flat = m_text;
        flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
        const QString shown = metrics.elidedText(flat, Qt::ElideRight, width);
        result.lines.append(shown);
        result.elided = shown != flat;
        return result;
    }

    QString text = m_text;
    // Newlines become line separators so QTextLayout breaks there; the mid() calls below can index
    // m_text because the replacement keeps every position.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // With maxLines 3, the first two wrapped lines are kept as laid out and the third takes
        // all the remaining text; with 0 this branch never runs.
        if (m_maxLines > 0 && result.lines.size() == m_maxLines - 1) {
            // The last allowed line takes the rest of the text, cut with an ellipsis when longer.
            QString rest = m_text.mid(line.textStart());
            rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
            const QString shown = metrics.elidedText(rest, Qt::ElideRight, width);
            result.elided = shown != rest;
            result.lines.append(shown);
            break;
        }
        // Each line is trimmed, so the spaces at wrap points are not drawn.
        result.lines.append(m_text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return result;
}

bool ClampedLabel::isElided() const
{
    return linesFor(width()).elided;
}

int ClampedLabel::heightForWidth(int width) const
{
    // Empty text still reserves one line of height.
    const qsizetype lines = qMax<qsizetype>(1, linesFor(width).lines.size());
    return int(std::ceil(QFontMetricsF(font()).lineSpacing() * lines));
}

QSize ClampedLabel::sizeHint() const
{
    if (!m_naturalWidth) {
        // Only up to the preferred width matters: a long first line is measured by its beginning.
        const QFontMetrics metrics(font());
        const QString line = m_text.section(QLatin1Char('\n'), 0, 0);
        int natural = metrics.horizontalAdvance(line.left(naturalWidthCharacters)) + 1;
        // When the first 200 characters fit the preferred width but the line is longer, the whole
        // line is measured so that the hint is not too narrow.
        if (natural <= preferredWidth && line.size() > naturalWidthCharacters)
            natural = metrics.horizontalAdvance(line) + 1;
        m_naturalWidth = natural;
    }
    // The hint's width is the first line's natural width capped at preferredWidth; its height
    // comes from wrapping at that width.
    const int width = qMin(*m_naturalWidth, preferredWidth);
    return { width, heightForWidth(width) };
}

QSize ClampedLabel::minimumSizeHint() const
{
    // Room for two ellipsis characters on one line.
    return { QFontMetrics(font()).horizontalAdvance(QStringLiteral("\u2026")) * 2, QFontMetrics(font()).height() };
}

void ClampedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    const QFontMetricsF metrics(font());
    // The first baseline sits one ascent below the top, and each further line one lineSpacing
    // lower.
    double y = metrics.ascent();
    for (const QString &line : linesFor(width()).lines) {
        painter.drawText(QPointF(0, y), line);
        y += metrics.lineSpacing();
    }
}

void ClampedLabel::changeEvent(QEvent *event)
{
    // A font change alters every measurement, so the kept lines and natural width are dropped
    // before the base class handles the event.
    if (event->type() == QEvent::FontChange) {
        forgetLines();
        updateGeometry();
        update();
    }
    QWidget::changeEvent(event);
}

} // namespace quorvane

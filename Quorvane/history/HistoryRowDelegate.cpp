/*
 * Paints and sizes the History list's rows, and turns clicks and tooltips on them into pane
 * actions. Each entry row is laid out from its rectangle alone. buttonRect places the star, copy
 * and trash at the right edge, and textColumn takes the space to their left. paint, sizeHint,
 * editorEvent and helpEvent all derive positions from these two, so hit testing matches what is
 * drawn. Row data comes from the HistoryListModel behind the view, while selection mode, expanded
 * days and actions come from the pane model.
 */
#include "Quorvane/history/HistoryRowDelegate.h"

#include "Quorvane/history/HistoryListModel.h"
#include "Quorvane/history/HistoryPaneModel.h"
#include "Quorvane/history/HistoryPaneStyle.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QToolTip>

namespace quorvane {

namespace {

using Style = HistoryPaneStyle;
using Item = TranscriptHistory::Item;

// Enough characters for any number of lines a row shows: laying out the rest of a long
// transcript would cost without showing anything.
constexpr qsizetype kCharactersPerLine = 300;

// The first `maxLines` lines of `text` wrapped at `width`; the last one elided when text remains.
QStringList wrapText(const QString &text, const QFont &font, int width, int maxLines)
{
    // The cap of 300 × maxLines characters keeps layout cheap, so maxLines 3 lays out at most 900
    // characters. Newlines become line separators so that QTextLayout breaks there.
    QString shown = text.left(kCharactersPerLine * maxLines);
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(shown, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const QFontMetrics metrics(font);
    QStringList lines;
    layout.beginLayout();
    while (lines.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(std::max(1, width));
        const int start = line.textStart();
        const int end = start + line.textLength();
        // On the last allowed line, when text goes on past it, the whole remainder is flattened to
        // one line and elided, so the row ends with an ellipsis. `end` is compared with the full
        // text's length, which includes what the cap dropped.
        if (lines.size() == maxLines - 1 && end < text.size()) {
            QString rest = shown.mid(start);
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            lines.append(metrics.elidedText(rest, Qt::ElideRight, width));
        } else {
            QString part = shown.mid(start, end - start);
            // Separators are removed because each part is drawn as its own line.
            part.remove(QChar::LineSeparator);
            lines.append(part);
        }
    }
    layout.endLayout();
    // At least one line is always returned, so an empty transcript still gets one line of height.
    if (lines.isEmpty())
        lines.append(QString());
    return lines;
}

void paintIcon(QPainter &painter, const QRect &box, Style::Symbol symbol, const QColor &color, int extent)
{
    // QRect::center rounds down, and the +1 evens out the margins: an 18 px box at x 0 has centre
    // 8, so a 14 px icon spans 2 to 15, 2 px from each edge.
    const QRect target(box.center().x() - extent / 2 + 1, box.center().y() - extent / 2 + 1, extent, extent);
    Style::icon(symbol, color, extent).paint(&painter, target);
}

} // namespace

HistoryRowDelegate::HistoryRowDelegate(HistoryPaneModel &pane, QAbstractItemView &view, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_pane(pane)
    , m_view(view)
{ }

const HistoryListModel &HistoryRowDelegate::listModel(const QModelIndex &index)
{
    return *static_cast<const HistoryListModel *>(index.model());
}

std::optional<QRect> HistoryRowDelegate::buttonRect(const QRect &rowRect, Button button) const
{
    const int top = rowRect.top() + Style::rowPadding;
    // Buttons are right-aligned. In a 400 px row starting at 0, last is 400 − 16 − 18 = 366 and
    // step is 28, so Delete sits at 366, Copy at 338 and Favorite at 310.
    const int last = rowRect.right() + 1 - Style::sideInset - Style::buttonExtent;
    const int step = Style::buttonExtent + Style::rowSpacing;
    const auto at = [&](int left) { return QRect(left, top, Style::buttonExtent, Style::buttonExtent); };
    if (m_pane.isSelecting())
        return button == Button::Favorite ? std::optional<QRect>(at(last)) : std::nullopt;
    switch (button) {
    case Button::Delete:
        return at(last);
    case Button::Copy:
        return at(last - step);
    case Button::Favorite:
        return at(last - 2 * step);
    }
    return std::nullopt;
}

std::optional<HistoryRowDelegate::Button> HistoryRowDelegate::buttonAt(const QRect &rowRect, const QPoint &point) const
{
    // Buttons are 10 px apart, so the 3 px slack of two neighbours never overlaps and the order of
    // the checks does not change the result.
    for (const Button button : { Button::Favorite, Button::Copy, Button::Delete }) {
        const auto rect = buttonRect(rowRect, button);
        // A little slack around the symbol: it is small.
        if (rect && rect->adjusted(-3, -3, 3, 3).contains(point))
            return button;
    }
    return std::nullopt;
}

QRect HistoryRowDelegate::textColumn(const QRect &rowRect) const
{
    int left = rowRect.left() + Style::sideInset;
    if (m_pane.isSelecting())
        left += Style::indicatorExtent + Style::rowSpacing;
    // The column, a flexible space of at least 8 and the star, spaced like the rest of the row.
    const int right = buttonRect(rowRect, Button::Favorite)->left() - Style::rowSpacing - 8 - Style::rowSpacing;
    // For the 400 px row when not selecting, the star at 310 gives right 282, left 16 and width
    // 266. Selecting moves the star to 366 and left to 42, for a width of 296. The column keeps
    // the full row height; only its top is padded.
    return QRect(left, rowRect.top() + Style::rowPadding, std::max(1, right - left), rowRect.height());
}

QSize HistoryRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const HistoryListModel &model = listModel(index);
    const int width = m_view.viewport()->width();
    if (model.rowAt(index.row()).kind == HistoryRow::Kind::DayHeader) {
        const QFontMetrics title(Style::sized(option.font, Style::dayTitlePixelSize, QFont::DemiBold));
        // A header's height depends on neither width nor content, so headers are not cached.
        return QSize(width, Style::headerRowPadding * 2 + title.height());
    }
    // Both the viewport width and the selection mode change textColumn, so a change to either
    // invalidates every cached height.
    if (width != m_heightsWidth || m_pane.isSelecting() != m_heightsSelecting) {
        m_heights.clear();
        m_heightsWidth = width;
        m_heightsSelecting = m_pane.isSelecting();
    }
    const Item &item = model.itemAt(index.row());
    // Heights are cached by item id, not by row, so they survive resets that only move rows. A
    // height stays until the width, the mode or clearHeights changes it.
    if (const auto known = m_heights.constFind(item.id); known != m_heights.constEnd())
        return QSize(width, *known);
    const QFont textFont = Style::sized(option.font, Style::transcriptPixelSize);
    const QRect column = textColumn(QRect(0, 0, width, 0));
    const auto lines = wrapText(item.text, textFont, column.width(), Style::maxTextLines).size();
    // The height adds padding above and below, the wrapped lines, the gap, the detail line and 1.
    // Three lines of 15 px and a 13 px caption give 16 + 45 + 3 + 13 + 1 = 78.
    const int height = Style::rowPadding * 2 + int(lines) * QFontMetrics(textFont).lineSpacing() + Style::detailSpacing
        + QFontMetrics(Style::caption2(option.font)).lineSpacing() + 1;
    m_heights.insert(item.id, height);
    return QSize(width, height);
}

void HistoryRowDelegate::clearHeights()
{
    m_heights.clear();
    // -1 matches no real width, so the next sizeHint records the current width and mode again.
    m_heightsWidth = -1;
}

void HistoryRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // save and restore keep the render hint, fonts and pens set by the two paint helpers from
    // leaking into the view's next row.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (listModel(index).rowAt(index.row()).kind == HistoryRow::Kind::DayHeader)
        paintHeader(*painter, option, index.row());
    else
        paintEntry(*painter, option, index.row());
    painter->restore();
}

void HistoryRowDelegate::paintHeader(QPainter &painter, const QStyleOptionViewItem &option, int row) const
{
    const HistoryListModel &model = *static_cast<const HistoryListModel *>(m_view.model());
    const HistoryDayGroup &group = model.groupAt(row);
    const QPalette &palette = option.palette;
    const QRect rect = option.rect.adjusted(Style::sideInset, 0, -Style::sideInset, 0);
    const int middle = rect.center().y();

    constexpr int chevron = 10;
    const QRectF chevronBox(rect.left(), middle - chevron / 2.0, chevron, chevron);
    painter.save();
    // Translating to the chevron's centre makes the 90° turn pivot there, so an expanded day's
    // chevron points down within the same box.
    painter.translate(chevronBox.center());
    if (m_pane.expandedDays().contains(group.day))
        painter.rotate(90);
    Style::icon(Style::Symbol::ChevronRight, Style::secondary(palette), chevron)
        .paint(&painter, QRect(-chevron / 2, -chevron / 2, chevron, chevron));
    painter.restore();

    const QFont titleFont = Style::sized(option.font, Style::dayTitlePixelSize, QFont::DemiBold);
    const QFontMetrics titleMetrics(titleFont);
    int x = rect.left() + chevron + 8;
    painter.setFont(titleFont);
    painter.setPen(palette.color(QPalette::Text));
    // The title rect is the text's advance plus 1 wide, so the item count can follow 8 px after
    // the title.
    const QRect titleRect(x, rect.top(), titleMetrics.horizontalAdvance(group.title) + 1, rect.height());
    painter.drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft, group.title);
    x = titleRect.right() + 8;
    painter.setFont(Style::caption2(option.font));
    painter.setPen(Style::tertiary(palette));
    painter.drawText(QRect(x, rect.top(), rect.right() - x, rect.height()), Qt::AlignVCenter | Qt::AlignLeft,
        QString::number(group.items.size()));
}

void HistoryRowDelegate::paintEntry(QPainter &painter, const QStyleOptionViewItem &option, int row) const
{
    const HistoryListModel &model = *static_cast<const HistoryListModel *>(m_view.model());
    const Item &item = model.itemAt(row);
    const QPalette &palette = option.palette;
    const QRect rect = option.rect;
    const int top = rect.top() + Style::rowPadding;

    if (m_pane.isSelecting()) {
        const bool selected = m_pane.selection().contains(item.id);
        const QRect box(rect.left() + Style::sideInset, top + 1, Style::indicatorExtent, Style::indicatorExtent);
        Style::icon(selected ? Style::Symbol::CheckmarkCircle : Style::Symbol::Circle,
            selected ? Style::accent(palette) : Style::secondary(palette), Style::indicatorExtent)
            .paint(&painter, box);
    }

    const QRect column = textColumn(rect);
    const QFont textFont = Style::sized(option.font, Style::transcriptPixelSize);
    const QFontMetrics textMetrics(textFont);
    painter.setFont(textFont);
    painter.setPen(palette.color(QPalette::Text));
    int y = top;
    for (const QString &line : wrapText(item.text, textFont, column.width(), Style::maxTextLines)) {
        // drawText at a point takes a baseline, hence top plus ascent. It uses the same wrapText
        // call, font and column width as sizeHint, so the painted lines match the counted ones.
        painter.drawText(column.left(), y + textMetrics.ascent(), line);
        y += textMetrics.lineSpacing();
    }
    y += Style::detailSpacing;
    const QFont detailFont = Style::caption2(option.font);
    const QFontMetrics detailMetrics(detailFont);
    painter.setFont(detailFont);
    painter.setPen(Style::tertiary(palette));
    painter.drawText(column.left(), y + detailMetrics.ascent(),
        detailMetrics.elidedText(m_pane.rowDetail(item), Qt::ElideRight, column.width()));

    // Favorite always has a rect, so it is dereferenced directly; Copy and Delete are checked
    // because they vanish in selection mode.
    paintIcon(painter, *buttonRect(rect, Button::Favorite),
        item.favorite ? Style::Symbol::StarFill : Style::Symbol::Star,
        item.favorite ? Style::accent(palette) : Style::secondary(palette), Style::symbolExtent);
    if (const auto copy = buttonRect(rect, Button::Copy))
        paintIcon(painter, *copy, Style::Symbol::Copy, Style::secondary(palette), Style::symbolExtent);
    if (const auto trash = buttonRect(rect, Button::Delete))
        paintIcon(painter, *trash, Style::Symbol::Trash, Style::destructive(), Style::symbolExtent);

    QColor divider = Style::divider(palette);
    // Rows use the divider at 35 % of its alpha: 0.15 × 0.35 ≈ 0.05.
    divider.setAlphaF(divider.alphaF() * 0.35);
    painter.setPen(divider);
    painter.drawLine(rect.left() + Style::sideInset, rect.bottom(), rect.right() - Style::sideInset, rect.bottom());
}

bool HistoryRowDelegate::editorEvent(
    QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option, const QModelIndex &index)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick)
        return false;
    const auto *mouse = static_cast<QMouseEvent *>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    // Left presses and double-clicks are consumed so that the view does not select or edit the
    // row; actions run only on release.
    if (type != QEvent::MouseButtonRelease)
        return true;

    const HistoryListModel &model = listModel(index);
    if (model.rowAt(index.row()).kind == HistoryRow::Kind::DayHeader) {
        m_pane.toggleDay(model.groupAt(index.row()).day);
        return true;
    }
    // A copy: the actions change the list the reference points into.
    const Item item = model.itemAt(index.row());
    // Button(-1) matches no button and lands in default. There, in selection mode, a click outside
    // the buttons toggles the item's selection; otherwise it does nothing.
    switch (buttonAt(option.rect, mouse->position().toPoint()).value_or(Button(-1))) {
    case Button::Favorite:
        m_pane.toggleFavorite(item);
        break;
    case Button::Copy:
        m_pane.copy(item);
        break;
    case Button::Delete:
        m_pane.deleteItem(item);
        break;
    default:
        if (m_pane.isSelecting())
            m_pane.toggleSelection(item.id);
        break;
    }
    return true;
}

bool HistoryRowDelegate::helpEvent(
    QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option, const QModelIndex &index)
{
    const HistoryListModel &model = listModel(index);
    // Only tooltips for entry rows are handled here; other events and header rows go to the base
    // delegate.
    if (event->type() != QEvent::ToolTip || model.rowAt(index.row()).kind != HistoryRow::Kind::Entry)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    QString tip;
    switch (buttonAt(option.rect, event->pos()).value_or(Button(-1))) {
    case Button::Favorite:
        tip = model.itemAt(index.row()).favorite ? QStringLiteral("Unfavorite") : QStringLiteral("Favorite");
        break;
    case Button::Copy:
        tip = QStringLiteral("Copy");
        break;
    case Button::Delete:
        tip = QStringLiteral("Delete");
        break;
    default:
        // Over no button, any shown tip is hidden and the event is consumed, so the base delegate
        // does not handle it.
        QToolTip::hideText();
        return true;
    }
    QToolTip::showText(event->globalPos(), tip, view);
    return true;
}

} // namespace quorvane

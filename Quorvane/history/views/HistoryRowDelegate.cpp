/*
 * Paints the rows of the history list and turns clicks on them into actions of the
 * `HistoryPaneModel`. A row is either a day header (chevron, title, item count) or an entry
 * (selection indicator in select mode, wrapped text, a detail line, star, copy and trash symbols).
 * The wrapped lines and the detail line are cached per item id, and `sizeHint` and `paint` both
 * read them through `layoutOf`, so a row's height always matches what is painted in it. Clicks run
 * through `editorEvent`: `press` remembers the row and button under the pointer, and `release`
 * acts only when the release lands on the same row and button. Symbol pixmaps are cached per
 * symbol, colour, size and device pixel ratio.
 */
#include "Quorvane/history/views/HistoryRowDelegate.h"

#include "Quorvane/history/views/HistoryPaneModel.h"

#include <QAbstractItemView>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>
#include <QTextLayout>
#include <QToolTip>

namespace quorvane {

namespace {

using Item = TranscriptHistory::Item;

// Enough characters for any number of lines a row shows: laying out the rest of a long
// transcript would cost without showing anything.
constexpr qsizetype kCharactersPerLine = 300;
// The rows whose texts are kept: a few screenfuls. Past that they are all forgotten, and the rows
// in view laid out again once.
constexpr qsizetype kKeptRows = 400;

// The first `maxLines` lines of `text` wrapped at `width`; the last one elided when text remains.
QStringList wrapText(const QString &text, const QFont &font, int width, int maxLines)
{
    // Keeps at most `kCharactersPerLine` characters per allowed line; with `maxLines` 3, only the
    // first 900 characters are laid out.
    QString shown = text.left(kCharactersPerLine * maxLines);
    // The layout breaks lines at U+2028, so each newline still starts a new shown line; the
    // separator is stripped from every part below.
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(shown, font);
    QTextOption option;
    // Wraps at word boundaries, but splits a word that is wider than the column so that no line
    // overflows.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const QFontMetrics metrics(font);
    QStringList lines;
    layout.beginLayout();
    // Ends at `maxLines`, or earlier when `createLine` returns an invalid line because the text is
    // used up.
    while (lines.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // Clamped so that a zero or negative column width never reaches the layout.
        line.setLineWidth(std::max(1, width));
        const int start = line.textStart();
        const int end = start + line.textLength();
        // The last allowed line is elided when text remains after it. The check is against the
        // full `text`, so text cut short by `left` above also ends with an ellipsis.
        if (lines.size() == maxLines - 1 && end < text.size()) {
            QString rest = shown.mid(start);
            // The rest may cover several laid-out lines; the separators become spaces so that
            // `elidedText` measures one run of text.
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            lines.append(metrics.elidedText(rest, Qt::ElideRight, width));
        } else {
            QString part = shown.mid(start, end - start);
            part.remove(QChar::LineSeparator);
            lines.append(part);
        }
    }
    layout.endLayout();
    // An entry always has at least one line, so `sizeHint` gives even an empty text one line of
    // height.
    if (lines.isEmpty())
        lines.append(QString());
    return lines;
}

// Centred in `box`.
QRect centred(const QRect &box, int extent)
{
    // `QRect::center()` rounds down for even sizes, which the +1 offsets. For a 24-pixel box at 0
    // and an extent of 16: the centre is 11, the left edge is 11 − 8 + 1 = 4, and 4 pixels are
    // left on either side.
    return QRect(box.center().x() - extent / 2 + 1, box.center().y() - extent / 2 + 1, extent, extent);
}

QColor destructive()
{
    return Theme::withAlpha(Theme::red(), 0.7);
}

} // namespace

// Keeps references: the pane model and the view must outlive the delegate.
HistoryRowDelegate::HistoryRowDelegate(HistoryPaneModel &pane, QAbstractItemView &view, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_pane(pane)
    , m_view(view)
{ }

const HistoryListModel &HistoryRowDelegate::listModel(const QModelIndex &index)
{
    // Expects every index it is given to belong to a `HistoryListModel`.
    return *static_cast<const HistoryListModel *>(index.model());
}

QPixmap HistoryRowDelegate::symbol(Theme::Symbol symbol, const QColor &colour, int extent, qreal ratio) const
{
    // The key includes the colour's RGBA and the device pixel ratio, so one symbol on two screens
    // or in two colours gets two cached pixmaps.
    const QString key = QStringLiteral("%1/%2/%3/%4").arg(int(symbol)).arg(colour.rgba()).arg(extent).arg(ratio);
    auto it = m_symbols.find(key);
    if (it == m_symbols.end())
        it = m_symbols.insert(key, Theme::symbolPixmap(symbol, colour, extent, ratio));
    return *it;
}

std::optional<QRect> HistoryRowDelegate::buttonRect(const QRect &rowRect, Button button) const
{
    // The buttons sit at the top right of the row, one `step` apart: Delete in the rightmost slot,
    // Copy one step to its left, the star two steps to its left.
    const int top = rowRect.top() + rowPadding;
    const int last = rowRect.right() + 1 - sideInset - buttonExtent;
    const int step = buttonExtent + spacing;
    const auto at = [&](int left) { return QRect(left, top, buttonExtent, buttonExtent); };
    // In select mode only the star exists, and it moves to the rightmost slot. Copy and Delete get
    // no rect there, so they are neither drawn nor hit.
    if (m_pane.historyIsSelecting())
        return button == Button::Favorite ? std::optional<QRect>(at(last)) : std::nullopt;
    switch (button) {
    case Button::Delete:
        return at(last);
    case Button::Copy:
        return at(last - step);
    case Button::Favorite:
        return at(last - 2 * step);
    }
    // Reached only for a value outside the enum's members.
    return std::nullopt;
}

std::optional<HistoryRowDelegate::Button> HistoryRowDelegate::buttonAt(const QRect &rowRect, const QPoint &point) const
{
    // Checked in this order, so where the 3-pixel margins of two neighbouring buttons overlap, the
    // first button in this order wins.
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
    // In select mode the text starts after the selection indicator.
    int left = rowRect.left() + sideInset;
    if (m_pane.historyIsSelecting())
        left += indicatorExtent + spacing;
    // The column, a flexible space of at least 8 and the star, spaced like the rest of the row.
    const int right = buttonRect(rowRect, Button::Favorite)->left() - spacing - 8 - spacing;
    return QRect(left, rowRect.top() + rowPadding, std::max(1, right - left), rowRect.height());
}

// The width comes from the view's viewport, not from `option`, so the rows are always as wide as
// the view.
QSize HistoryRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const HistoryListModel &model = listModel(index);
    const int width = m_view.viewport()->width();
    if (model.rowAt(index.row()).kind == HistoryRow::Kind::DayHeader) {
        const QFontMetrics title(Theme::font(dayTitlePixelSize, QFont::DemiBold));
        return QSize(width, headerPadding * 2 + title.height());
    }
    // Uses the same column calculation as `paintEntry` at the same view width, so the line count
    // found here is the one that will be painted.
    const QRect column = textColumn(QRect(0, 0, width, 0));
    const auto lines = layoutOf(model.itemAt(index.row()), column.width()).lines.size();
    // Worked sum: two paddings, one `lineSpacing` per text line, the gap, one caption line, plus
    // one pixel.
    const int height = rowPadding * 2 + int(lines) * QFontMetrics(Theme::font(textPixelSize)).lineSpacing()
        + detailSpacing + QFontMetrics(Theme::font(Theme::TextStyle::Caption2)).lineSpacing() + 1;
    return QSize(width, height);
}

const HistoryRowDelegate::RowLayout &HistoryRowDelegate::layoutOf(const Item &item, int width) const
{
    auto it = m_rows.find(item.id);
    if (it == m_rows.end()) {
        // Once 400 rows are cached, the whole cache is dropped; rows met afterwards are laid out
        // again as they come.
        if (m_rows.size() >= kKeptRows)
            m_rows.clear();
        it = m_rows.insert(item.id, RowLayout {});
    }
    RowLayout &row = *it;
    // A row is laid out again when its width (the view's, select mode) or what it shows changed.
    const bool widthChanged = row.width != width;
    // Wrapping depends only on the text and the column width, and the width also changes when
    // select mode is switched.
    if (widthChanged || row.text != item.text) {
        row.width = width;
        row.text = item.text;
        row.lines = wrapText(item.text, Theme::font(textPixelSize), width, maxTextLines);
    }
    // A null `detail` marks a new entry. The detail is rebuilt whenever one of the fields that
    // `rowDetail` shows changes (creation time, device label, remote id).
    if (widthChanged || row.detail.isNull() || row.createdAt != item.createdAt || row.deviceLabel != item.deviceLabel
        || row.remoteID != item.remoteID) {
        row.createdAt = item.createdAt;
        row.deviceLabel = item.deviceLabel;
        row.remoteID = item.remoteID;
        row.detail = QFontMetrics(Theme::font(Theme::TextStyle::Caption2))
                         .elidedText(m_pane.rowDetail(item), Qt::ElideRight, width);
    }
    return row;
}

void HistoryRowDelegate::clearHeights()
{
    // Drops every cached layout, so the next `sizeHint` and `paint` lay each row out again.
    m_rows.clear();
}

void HistoryRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // Saved and restored so that the font, pen and antialiasing set here do not carry over to the
    // view's other painting.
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
    const QRect rect = option.rect.adjusted(sideInset, 0, -sideInset, 0);
    const qreal ratio = painter.device()->devicePixelRatioF();

    // The chevron shows whether this group's date is in the pane's set of expanded days.
    const bool expanded = m_pane.historyExpandedDays().contains(group.day);
    const QRect chevron(rect.left(), rect.center().y() - chevronExtent / 2, chevronExtent, chevronExtent);
    painter.drawPixmap(chevron,
        symbol(expanded ? Theme::Symbol::Expanded : Theme::Symbol::Collapsed, Theme::secondaryText(), chevronExtent,
            ratio));

    const QFont titleFont = Theme::font(dayTitlePixelSize, QFont::DemiBold);
    int x = chevron.right() + 1 + 8;
    painter.setFont(titleFont);
    painter.setPen(Theme::primaryText());
    // The title rect is exactly as wide as the title (+1), so the item count follows it 8 pixels
    // later.
    const QRect titleRect(x, rect.top(), QFontMetrics(titleFont).horizontalAdvance(group.title) + 1, rect.height());
    painter.drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft, group.title);
    x = titleRect.right() + 1 + 8;
    painter.setFont(Theme::font(Theme::TextStyle::Caption2));
    painter.setPen(Theme::tertiaryText());
    painter.drawText(QRect(x, rect.top(), rect.right() - x, rect.height()), Qt::AlignVCenter | Qt::AlignLeft,
        QString::number(group.items.size()));
}

void HistoryRowDelegate::paintEntry(QPainter &painter, const QStyleOptionViewItem &option, int row) const
{
    const HistoryListModel &model = *static_cast<const HistoryListModel *>(m_view.model());
    const Item &item = model.itemAt(row);
    const QRect rect = option.rect;
    const int top = rect.top() + rowPadding;
    const qreal ratio = painter.device()->devicePixelRatioF();

    if (m_pane.historyIsSelecting()) {
        const bool selected = m_pane.historySelection().contains(item.id);
        // The selection indicator sits one pixel below the text's top, at the left inset.
        const QRect box(rect.left() + sideInset, top + 1, indicatorExtent, indicatorExtent);
        painter.drawPixmap(box,
            symbol(selected ? Theme::Symbol::Checkmark : Theme::Symbol::SelectionCircle,
                selected ? Theme::accent() : Theme::secondaryText(), indicatorExtent, ratio));
    }

    const QRect column = textColumn(rect);
    // The same column and cached layout as in `sizeHint`, so the lines fit the height the view
    // gave the row.
    const RowLayout &layout = layoutOf(item, column.width());
    const QFont textFont = Theme::font(textPixelSize);
    const QFontMetrics textMetrics(textFont);
    painter.setFont(textFont);
    painter.setPen(Theme::primaryText());
    int y = top;
    for (const QString &line : layout.lines) {
        // `drawText` with a point takes the baseline, hence `y` plus the ascent.
        painter.drawText(column.left(), y + textMetrics.ascent(), line);
        y += textMetrics.lineSpacing();
    }
    y += detailSpacing;
    const QFont detailFont = Theme::font(Theme::TextStyle::Caption2);
    const QFontMetrics detailMetrics(detailFont);
    painter.setFont(detailFont);
    painter.setPen(Theme::tertiaryText());
    painter.drawText(column.left(), y + detailMetrics.ascent(), layout.detail);

    painter.drawPixmap(centred(*buttonRect(rect, Button::Favorite), symbolExtent),
        symbol(item.favorite ? Theme::Symbol::StarFilled : Theme::Symbol::Star,
            item.favorite ? Theme::accent() : Theme::secondaryText(), symbolExtent, ratio));
    // Copy and trash are drawn only when `buttonRect` places them, which is outside select mode.
    if (const auto copy = buttonRect(rect, Button::Copy))
        painter.drawPixmap(
            centred(*copy, symbolExtent), symbol(Theme::Symbol::Copy, Theme::secondaryText(), symbolExtent, ratio));
    if (const auto trash = buttonRect(rect, Button::Delete))
        painter.drawPixmap(
            centred(*trash, symbolExtent), symbol(Theme::Symbol::Trash, destructive(), symbolExtent, ratio));

    const QColor separator = Theme::separator();
    // The separator is drawn at 35% of the theme separator's own opacity.
    painter.setPen(Theme::withAlpha(separator, separator.alphaF() * 0.35));
    painter.drawLine(rect.left() + sideInset, rect.bottom(), rect.right() - sideInset, rect.bottom());
}

bool HistoryRowDelegate::editorEvent(
    QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option, const QModelIndex &index)
{
    const QEvent::Type type = event->type();
    // Returning false passes every other event back to the view's default handling.
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick)
        return false;
    const auto *mouse = static_cast<QMouseEvent *>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    const HistoryListModel &model = listModel(index);
    // Press and release are matched by the row's key rather than its number.
    const HistoryListModel::RowKey row = model.keyAt(index.row());
    // Day headers have no buttons: the whole row folds or unfolds the day.
    const std::optional<Button> button
        = row.kind == HistoryRow::Kind::Entry ? buttonAt(option.rect, mouse->position().toPoint()) : std::nullopt;
    // The second press of a double-click is a press like the first: a double-click is two clicks.
    if (type == QEvent::MouseButtonRelease)
        release(index, row, button);
    else
        press(*mouse, row, button);
    return true;
}

void HistoryRowDelegate::press(
    const QMouseEvent &event, const HistoryListModel::RowKey &row, std::optional<Button> button)
{
    const QStyleHints *hints = QGuiApplication::styleHints();
    const QPointF at = event.globalPosition();
    const quint64 time = event.timestamp();
    // A press counts as part of the current burst when it comes within the system double-click
    // interval and distance of the previous press. The `time >=` check keeps the unsigned
    // subtraction from wrapping. For example, with a 400 ms interval, presses at 1000 and 1300
    // that are 2 pixels apart form one burst.
    const bool quick = m_burst && time >= m_burst->time
        && time - m_burst->time < quint64(std::max(0, hints->mouseDoubleClickInterval()))
        && (at - m_burst->at).manhattanLength() <= std::max(hints->mouseDoubleClickDistance(), 1);
    if (quick) {
        // The burst keeps its first row but moves its time and position forward, so a third quick
        // press is measured against the second one.
        m_burst->at = at;
        m_burst->time = time;
    } else {
        m_burst = Burst { row, at, time };
    }
    // A quick click where the row clicked a moment ago went away (a delete, a star under the
    // favourites filter) was meant for that row, not for the one that moved under the pointer.
    m_pressed = m_burst->row == row ? std::optional<Press>(Press { row, button }) : std::nullopt;
}

void HistoryRowDelegate::release(
    const QModelIndex &index, const HistoryListModel::RowKey &row, std::optional<Button> button)
{
    // Clearing the press here means each press can lead to at most one action.
    const std::optional<Press> pressed = std::exchange(m_pressed, std::nullopt);
    // A release on another row or button, or with no press recorded (for example after a burst
    // moved to a different row), does nothing: pressing, dragging off and releasing cancels the
    // click.
    if (!pressed || pressed->row != row || pressed->button != button)
        return;
    const HistoryListModel &model = listModel(index);
    if (row.kind == HistoryRow::Kind::DayHeader) {
        // Per click, like a disclosure button: a double-click folds the day and unfolds it again.
        m_pane.toggleHistoryDay(row.day);
        // Headers have no buttons, so nothing more is done for them.
        return;
    }
    // A copy: the actions change the list the reference points into.
    const Item item = model.itemAt(index.row());
    // A click on the row away from the buttons only does something in select mode.
    if (!button) {
        // In select mode a tap ticks or unticks the row per click, like a check box.
        if (m_pane.historyIsSelecting())
            m_pane.toggleHistorySelection(item.id);
        return;
    }
    // Each action is passed the copy made above, because the pane changes the list the row points
    // into.
    switch (*button) {
    case Button::Favorite:
        m_pane.toggleHistoryFavorite(item);
        break;
    case Button::Copy:
        m_pane.copy(item);
        break;
    case Button::Delete:
        m_pane.deleteItem(item);
        break;
    }
}

bool HistoryRowDelegate::helpEvent(
    QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option, const QModelIndex &index)
{
    const HistoryListModel &model = listModel(index);
    // Headers and events other than tooltips get the base class's default handling.
    if (event->type() != QEvent::ToolTip || model.rowAt(index.row()).kind != HistoryRow::Kind::Entry)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    QString tip;
    // `Button(-1)` matches no case, so a point outside every button reaches `default`, which hides
    // any shown tooltip.
    switch (buttonAt(option.rect, event->pos()).value_or(Button(-1))) {
    case Button::Favorite:
        // The star's tooltip names the action a click would take, which depends on whether the
        // item is already a favourite.
        tip = model.itemAt(index.row()).favorite ? QStringLiteral("Unfavorite") : QStringLiteral("Favorite");
        break;
    case Button::Copy:
        tip = QStringLiteral("Copy");
        break;
    case Button::Delete:
        tip = QStringLiteral("Delete");
        break;
    default:
        QToolTip::hideText();
        return true;
    }
    QToolTip::showText(event->globalPos(), tip, view);
    return true;
}

} // namespace quorvane

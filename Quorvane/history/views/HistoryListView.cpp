/*
 * A custom item view for a single-column list in which the vertical scroll bar's value is the
 * index of the top row, not a pixel offset. Nothing is stored per row: visualRect, indexAt and
 * paintEvent each walk down from topRow(), asking the delegate for each row's height until the
 * viewport is full. updateGeometries measures upward from the last row to find the highest top row
 * the scroll bar may reach. Presses, double-clicks and releases are offered to the delegate's
 * editorEvent first. A change of width or font clears the delegate's measured heights, and
 * relayout then resets the scroll range and repaints.
 */
#include "Quorvane/history/views/HistoryListView.h"

#include "Quorvane/history/views/HistoryRowDelegate.h"

#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>

namespace quorvane {

HistoryListView::HistoryListView(QWidget *parent)
    : QAbstractItemView(parent)
{
    // Selection, editing and focus are switched off here; rows take their clicks through handToRow
    // instead.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Scrolling per item matches the scroll bar, whose value counts rows.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setBackgroundRole(QPalette::Window);
}

void HistoryListView::setDelegate(HistoryRowDelegate *delegate)
{
    m_delegate = delegate;
    setItemDelegate(delegate);
}

void HistoryListView::setModel(QAbstractItemModel *model)
{
    // The base class is set up first, so model() already returns the new model when the connection
    // below is made.
    QAbstractItemView::setModel(model);
    // The base class has no hook after rows are gone.
    if (model)
        connect(model, &QAbstractItemModel::rowsRemoved, this, &HistoryListView::relayout);
}

int HistoryListView::rowCount() const
{
    return model() ? model()->rowCount(rootIndex()) : 0;
}

int HistoryListView::rowHeight(int row) const
{
    const QModelIndex index = model()->index(row, 0, rootIndex());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // A row is never counted as less than one pixel tall, so each row takes up room in the height
    // sums.
    return std::max(1, itemDelegateForIndex(index)->sizeHint(option, index).height());
}

int HistoryListView::topRow() const
{
    // The scroll bar's value can run past the last row until the range is updated. Clamping keeps
    // the result inside the rows, and it is 0 when there are none.
    return std::clamp(verticalScrollBar()->value(), 0, std::max(0, rowCount() - 1));
}

// Rows are added above `row` while they still fit in the viewport. Example: a viewport of 100 with
// rows 0 to 3 each 30 tall and row = 3 gives 30, then 60, then 90; adding row 0 would make 120, so
// the result is row 1.
int HistoryListView::topShowingAtBottom(int row) const
{
    const int height = viewport()->height();
    // The row itself always counts, so a row taller than the viewport is its own top row.
    int used = rowHeight(row);
    int top = row;
    while (top > 0) {
        const int above = rowHeight(top - 1);
        if (used + above > height)
            break;
        --top;
        used += above;
    }
    return top;
}

QRect HistoryListView::visualRect(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != model())
        return {};
    // Rows out of view have no place on screen.
    const int height = viewport()->height();
    int y = 0;
    // Rows at or after the viewport's bottom edge are never reached, so an index below the view
    // falls through to an empty rect.
    for (int row = topRow(); row < rowCount() && y < height; ++row) {
        const int rowHeight = this->rowHeight(row);
        if (row == index.row())
            return QRect(0, y, viewport()->width(), rowHeight);
        y += rowHeight;
    }
    return {};
}

QModelIndex HistoryListView::indexAt(const QPoint &point) const
{
    if (point.y() < 0 || point.x() < 0 || point.x() >= viewport()->width())
        return {};
    int y = 0;
    // y becomes each row's bottom edge, so the first row whose bottom passes the point contains
    // the point.
    for (int row = topRow(); row < rowCount() && y < viewport()->height(); ++row) {
        y += rowHeight(row);
        if (point.y() < y)
            return model()->index(row, 0, rootIndex());
    }
    return {};
}

void HistoryListView::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (!index.isValid() || index.model() != model())
        return;
    const int row = index.row();
    switch (hint) {
    case PositionAtTop:
        // The scroll value is the top row, so the row can be set directly.
        verticalScrollBar()->setValue(row);
        break;
    case PositionAtBottom:
        verticalScrollBar()->setValue(topShowingAtBottom(row));
        break;
    case PositionAtCenter: {
        // Rows above are added until they fill half the viewport plus half the row. Example: a
        // viewport of 200 and rows 40 tall give a limit of 120, so two rows fit above; the row's
        // top then sits at 80 and its middle at 100.
        const int half = viewport()->height() / 2 + rowHeight(row) / 2;
        int top = row;
        int used = rowHeight(row);
        while (top > 0) {
            const int above = rowHeight(top - 1);
            if (used + above > half)
                break;
            --top;
            used += above;
        }
        verticalScrollBar()->setValue(top);
        break;
    }
    case EnsureVisible:
        // A row above the view becomes the top row. A row cut off at the bottom or past it becomes
        // the last row in view, and the max() keeps this case from ever scrolling upward.
        if (row < topRow())
            verticalScrollBar()->setValue(row);
        else if (!visualRect(index).isValid() || visualRect(index).bottom() >= viewport()->height())
            verticalScrollBar()->setValue(std::max(topRow(), topShowingAtBottom(row)));
        break;
    }
}

QModelIndex HistoryListView::moveCursor(CursorAction, Qt::KeyboardModifiers)
{
    // With no focus, there is no keyboard navigation, so the current index stays where it is.
    return currentIndex();
}

void HistoryListView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const int width = viewport()->width();
    const int height = viewport()->height();
    int y = 0;
    // This is the same walk as visualRect. One option is reused, with its rect and index set again
    // for each row.
    for (int row = topRow(); row < rowCount() && y < height; ++row) {
        const QModelIndex index = model()->index(row, 0, rootIndex());
        option.rect = QRect(0, y, width, rowHeight(row));
        option.index = index;
        itemDelegateForIndex(index)->paint(&painter, option, index);
        y += option.rect.height();
    }
}

bool HistoryListView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Resize) {
        const auto *resize = static_cast<QResizeEvent *>(event);
        // Rows wrap their text at the width: measured again at another.
        if (resize->oldSize().width() != resize->size().width() && m_delegate)
            m_delegate->clearHeights();
    }
    return QAbstractItemView::viewportEvent(event);
}

void HistoryListView::changeEvent(QEvent *event)
{
    // The rows are drawn in the application's font, which this view follows (the desktop's font
    // settings changed it): lines wrapped for the old one would run under the star, at heights
    // measured for it.
    if (event->type() == QEvent::FontChange && m_delegate) {
        m_delegate->clearHeights();
        // The heights are cleared first, so the new scroll range is measured in the new font.
        relayout();
    }
    QAbstractItemView::changeEvent(event);
}

bool HistoryListView::handToRow(QMouseEvent *event)
{
    // The position is read in viewport coordinates, which are the coordinates indexAt and
    // visualRect use.
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid())
        return false;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    option.index = index;
    // If editorEvent returns true, the delegate has used the event and the base class handler is
    // skipped.
    return itemDelegateForIndex(index)->editorEvent(event, model(), option, index);
}

void HistoryListView::mousePressEvent(QMouseEvent *event)
{
    if (!handToRow(event))
        QAbstractItemView::mousePressEvent(event);
}

void HistoryListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The second press of a double-click goes to the row like any press (the base class would
    // take it for an activation, and drop the release that follows).
    if (!handToRow(event))
        QAbstractItemView::mouseDoubleClickEvent(event);
}

void HistoryListView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!handToRow(event))
        QAbstractItemView::mouseReleaseEvent(event);
}

// The scroll bar moves by whole rows, so no pixel shift applies; the viewport is simply painted
// again from the new top row.
void HistoryListView::scrollContentsBy(int, int)
{
    // The scroll bar counts rows, not pixels: everything in view moves.
    viewport()->update();
}

void HistoryListView::updateGeometries()
{
    QAbstractItemView::updateGeometries();
    const int rows = rowCount();
    // Scrolled to the end, the last screenful is in view: its first row is the last top.
    const int last = rows > 0 ? topShowingAtBottom(rows - 1) : 0;
    verticalScrollBar()->setSingleStep(1);
    // A page is the number of rows in the last screenful, and at least 1.
    verticalScrollBar()->setPageStep(std::max(1, rows - last));
    verticalScrollBar()->setRange(0, last);
}

void HistoryListView::relayout()
{
    updateGeometries();
    viewport()->update();
}

void HistoryListView::doItemsLayout()
{
    QAbstractItemView::doItemsLayout();
    // After the base class lays out the items, the range is measured again, because it depends on
    // the rows' heights.
    relayout();
}

void HistoryListView::reset()
{
    QAbstractItemView::reset();
    // A reset can change every row, so the scroll range is recomputed.
    relayout();
}

void HistoryListView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QAbstractItemView::rowsInserted(parent, start, end);
    // Inserted rows can raise the highest top row, so the range is recomputed.
    relayout();
}

} // namespace quorvane

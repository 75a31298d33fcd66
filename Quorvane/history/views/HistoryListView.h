#pragma once

#include <QAbstractItemView>

namespace quorvane {

class HistoryRowDelegate;

/// The History pane's list: one column of rows of their own heights, scrolled a row at a time.
/// It keeps nothing per row: a change of the rows costs the rows in view, not all of them (a
/// search that shows 100,000 dictations lays out the dozen on screen), and heights are measured
/// only for the rows shown and for the last screenful, which bounds the scrolling.
class HistoryListView : public QAbstractItemView
{
    Q_OBJECT
public:
    explicit HistoryListView(QWidget *parent = nullptr);

    /// Draws the rows and measures them; a new width makes it measure them again.
    void setDelegate(HistoryRowDelegate *delegate);
    void setModel(QAbstractItemModel *model) override;

    [[nodiscard]] QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    [[nodiscard]] QModelIndex indexAt(const QPoint &point) const override;
    /// The row at the top of the list.
    [[nodiscard]] int topRow() const;

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    [[nodiscard]] int horizontalOffset() const override { return 0; }
    [[nodiscard]] int verticalOffset() const override { return 0; }
    [[nodiscard]] bool isIndexHidden(const QModelIndex &) const override { return false; }
    void setSelection(const QRect &, QItemSelectionModel::SelectionFlags) override { }
    [[nodiscard]] QRegion visualRegionForSelection(const QItemSelection &) const override { return {}; }

    void paintEvent(QPaintEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;
    void doItemsLayout() override;
    void reset() override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;

private:
    [[nodiscard]] int rowCount() const;
    [[nodiscard]] int rowHeight(int row) const;
    /// The top row that shows `row` as the last one in view.
    [[nodiscard]] int topShowingAtBottom(int row) const;
    void relayout();
    /// Hands a press, double-click or release to the row under the pointer; false when no row
    /// took it.
    bool handToRow(QMouseEvent *event);

    HistoryRowDelegate *m_delegate = nullptr;
};

} // namespace quorvane

#pragma once

#include <QHash>
#include <QStyledItemDelegate>
#include <QUuid>

#include <optional>

class QAbstractItemView;

namespace quorvane {

class HistoryListModel;
class HistoryPaneModel;

/// Draws the History list's rows (day headers and saved dictations with their star, copy and
/// delete buttons) and turns clicks on them into the pane model's actions. Row heights are
/// measured only for the rows a view asks about, and remembered per item.
class HistoryRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    enum class Button { Favorite, Copy, Delete };

    HistoryRowDelegate(HistoryPaneModel &pane, QAbstractItemView &view, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
        const QModelIndex &index) override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
        const QModelIndex &index) override;

    /// Where a dictation row in `rowRect` shows `button`; nothing where it is not shown (copy and
    /// delete are hidden in select mode).
    [[nodiscard]] std::optional<QRect> buttonRect(const QRect &rowRect, Button button) const;
    /// Forgets the measured heights (the width changed).
    void clearHeights();

private:
    [[nodiscard]] std::optional<Button> buttonAt(const QRect &rowRect, const QPoint &point) const;
    [[nodiscard]] QRect textColumn(const QRect &rowRect) const;
    void paintHeader(QPainter &painter, const QStyleOptionViewItem &option, int row) const;
    void paintEntry(QPainter &painter, const QStyleOptionViewItem &option, int row) const;
    [[nodiscard]] static const HistoryListModel &listModel(const QModelIndex &index);

    HistoryPaneModel &m_pane;
    QAbstractItemView &m_view;
    mutable QHash<QUuid, int> m_heights;
    mutable int m_heightsWidth = -1;
    mutable bool m_heightsSelecting = false;
};

} // namespace quorvane

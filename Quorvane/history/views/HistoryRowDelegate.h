#pragma once

#include "Quorvane/ui/Theme.h"

#include <QHash>
#include <QPixmap>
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

    // Spacings and sizes of a row, in logical pixels.
    static constexpr int sideInset = 16;
    static constexpr int rowPadding = 8;
    static constexpr int headerPadding = 6;
    static constexpr int spacing = 10;
    static constexpr int detailSpacing = 3;
    static constexpr int buttonExtent = 18;
    static constexpr int symbolExtent = 14;
    static constexpr int indicatorExtent = 16;
    static constexpr int chevronExtent = 10;
    static constexpr int maxTextLines = 3;
    static constexpr int textPixelSize = 12;
    static constexpr int dayTitlePixelSize = 13;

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
    /// The symbol in `colour`, drawn once per look and kept.
    [[nodiscard]] QPixmap symbol(Theme::Symbol symbol, const QColor &colour, int extent, qreal ratio) const;

    HistoryPaneModel &m_pane;
    QAbstractItemView &m_view;
    mutable QHash<QUuid, int> m_heights;
    mutable int m_heightsWidth = -1;
    mutable bool m_heightsSelecting = false;
    mutable QHash<QString, QPixmap> m_symbols;
};

} // namespace quorvane

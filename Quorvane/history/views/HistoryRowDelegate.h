#pragma once

#include "Quorvane/history/TranscriptHistory.h"
#include "Quorvane/history/views/HistoryListModel.h"
#include "Quorvane/ui/Theme.h"

#include <QDateTime>
#include <QHash>
#include <QPixmap>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QUuid>

#include <optional>

class QAbstractItemView;
class QMouseEvent;

namespace quorvane {

class HistoryPaneModel;

/// Draws the History list's rows (day headers and saved dictations with their star, copy and
/// delete buttons) and turns clicks on them into the pane model's actions. A dictation's lines
/// and second line are laid out only for the rows a view measures or draws, and kept per item
/// and width, so that drawing a row again (after a star, a new dictation, a scroll) costs no
/// layout of its text.
///
/// Every click counts, however quick: the second click of a double-click (and the third of a
/// triple) stars, copies, selects or folds a day like the first. A click acts on release, on the
/// row and button that were pressed. Quick clicks in a row at one place (each within the desktop's
/// double-click time and distance of the one before) are all meant for the row the first of them
/// was on: when that row went away (deleted, or filtered out by a star) and another moved under
/// the pointer, they leave the newcomer alone.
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
    /// Forgets the rows' laid-out texts (the width or the font changed, or the pane was hidden).
    void clearHeights();
    /// How many rows have their texts laid out and kept.
    [[nodiscard]] qsizetype laidOutRows() const { return m_rows.size(); }

private:
    [[nodiscard]] std::optional<Button> buttonAt(const QRect &rowRect, const QPoint &point) const;
    [[nodiscard]] QRect textColumn(const QRect &rowRect) const;
    void paintHeader(QPainter &painter, const QStyleOptionViewItem &option, int row) const;
    void paintEntry(QPainter &painter, const QStyleOptionViewItem &option, int row) const;
    [[nodiscard]] static const HistoryListModel &listModel(const QModelIndex &index);
    /// A press of the left button (the second of a double-click included) on `row`, over `button`.
    void press(const QMouseEvent &event, const HistoryListModel::RowKey &row, std::optional<Button> button);
    /// The release that ends a press: the click acts when it is on what was pressed.
    void release(const QModelIndex &index, const HistoryListModel::RowKey &row, std::optional<Button> button);
    /// A dictation row's text and second line, as laid out in a text column `width` wide.
    struct RowLayout {
        int width = -1;
        // What the lines were laid out from.
        QString text;
        QStringList lines;
        // What the second line was made from, and the line itself (cut to the width).
        QDateTime createdAt;
        std::optional<QString> deviceLabel;
        std::optional<QString> remoteID;
        QString detail;
    };
    [[nodiscard]] const RowLayout &layoutOf(const TranscriptHistory::Item &item, int width) const;
    /// The symbol in `colour`, drawn once per look and kept.
    [[nodiscard]] QPixmap symbol(Theme::Symbol symbol, const QColor &colour, int extent, qreal ratio) const;

    HistoryPaneModel &m_pane;
    QAbstractItemView &m_view;
    mutable QHash<QUuid, RowLayout> m_rows;
    mutable QHash<QString, QPixmap> m_symbols;

    /// What the left button went down on; a release on it clicks.
    struct Press {
        HistoryListModel::RowKey row;
        std::optional<Button> button;
    };
    std::optional<Press> m_pressed;
    /// Quick presses at one place, one after another: the row the first was on, and where and when
    /// the last one was.
    struct Burst {
        HistoryListModel::RowKey row;
        QPointF at;
        quint64 time = 0;
    };
    std::optional<Burst> m_burst;
};

} // namespace quorvane

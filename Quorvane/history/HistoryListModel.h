#pragma once

#include "Quorvane/history/HistoryPaneModel.h"

#include <QAbstractListModel>
#include <QDate>
#include <QList>
#include <QUuid>

namespace quorvane {

/// The rows of the History pane's list (day headers and saved dictations) as an item model, so
/// that a view builds and lays out only what it shows. Follows `HistoryPaneModel::rowsChanged`:
/// a change of the same rows (a star, a new link) updates just those rows; anything else resets.
/// It keeps its own copy of what it shows, so views read a consistent picture until it adopts
/// the new one.
class HistoryListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        KindRole = Qt::UserRole + 1, // HistoryRow::Kind as int
        ItemIdRole,
        DayRole,
    };

    /// What a row shows, independent of where it is: an item's id or a day.
    struct RowKey {
        HistoryRow::Kind kind = HistoryRow::Kind::Entry;
        QUuid id;
        QDate day;
        bool operator==(const RowKey &) const = default;
    };

    explicit HistoryListModel(HistoryPaneModel &pane, QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    [[nodiscard]] HistoryPaneModel &pane() const { return m_pane; }
    [[nodiscard]] const HistoryRow &rowAt(int row) const { return m_rows[row]; }
    [[nodiscard]] const TranscriptHistory::Item &itemAt(int row) const { return m_items[m_rows[row].index]; }
    [[nodiscard]] const HistoryDayGroup &groupAt(int row) const { return m_groups[m_rows[row].index]; }
    [[nodiscard]] RowKey keyAt(int row) const;
    /// The row showing `key`, or -1.
    [[nodiscard]] int rowOf(const RowKey &key) const;

    /// Tells views that every row's height may have changed (the width or select mode did).
    void relayout();

Q_SIGNALS:
    /// Sent before a reset while views still show the old rows (a view forgets them as soon as
    /// the reset begins).
    void aboutToReset();

private:
    void refresh();
    [[nodiscard]] static RowKey keyOf(
        const HistoryRow &row, const QList<TranscriptHistory::Item> &items, const QList<HistoryDayGroup> &groups);

    HistoryPaneModel &m_pane;
    QList<HistoryRow> m_rows;
    QList<TranscriptHistory::Item> m_items;
    QList<HistoryDayGroup> m_groups;
};

} // namespace quorvane

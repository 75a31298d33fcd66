#pragma once

#include "Quorvane/history/views/HistoryPaneModel.h"

#include <QAbstractListModel>
#include <QDate>
#include <QList>
#include <QUuid>

namespace quorvane {

/// The rows of the History pane's list (day headers and saved dictations) as an item model, so
/// that a view builds and lays out only what it shows. It reads the pane model's rows, groups and
/// items as they are, and passes on how they change: a new dictation or a star touches its own
/// rows only; anything else resets.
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
    [[nodiscard]] const HistoryRow &rowAt(int row) const { return m_pane.rows()[row]; }
    [[nodiscard]] const TranscriptHistory::Item &itemAt(int row) const { return m_pane.items()[rowAt(row).index]; }
    [[nodiscard]] const HistoryDayGroup &groupAt(int row) const { return m_pane.historyDayGroups()[rowAt(row).index]; }
    [[nodiscard]] RowKey keyAt(int row) const;
    /// The row showing `key`, or -1; `hint` is where to look first.
    [[nodiscard]] int rowOf(const RowKey &key, int hint = -1) const;

    /// Tells views that every row's height may have changed (the width or select mode did).
    void relayout();

Q_SIGNALS:
    /// Sent before a reset while views still show the old rows (a view forgets them as soon as
    /// the reset begins).
    void aboutToReset();

private:
    HistoryPaneModel &m_pane;
};

} // namespace quorvane

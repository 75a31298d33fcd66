#include "Quorvane/history/HistoryListModel.h"

namespace quorvane {

HistoryListModel::HistoryListModel(HistoryPaneModel &pane, QObject *parent)
    : QAbstractListModel(parent)
    , m_pane(pane)
{
    connect(&m_pane, &HistoryPaneModel::rowsChanged, this, &HistoryListModel::refresh);
    for (const HistoryRow &row : m_pane.rows())
        m_keys.append(keyOf(row));
    m_shown = m_pane.items();
}

int HistoryListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_keys.size());
}

QVariant HistoryListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_keys.size())
        return {};
    const HistoryRow &row = rowAt(index.row());
    const bool header = row.kind == HistoryRow::Kind::DayHeader;
    switch (role) {
    case Qt::DisplayRole:
        return header ? groupAt(index.row()).title : itemAt(index.row()).text;
    case Qt::AccessibleTextRole:
        return header ? m_pane.dayHeaderAccessibleText(groupAt(index.row()))
                      : itemAt(index.row()).text + QStringLiteral(", ") + m_pane.rowDetail(itemAt(index.row()));
    case KindRole:
        return int(row.kind);
    case ItemIdRole:
        return header ? QVariant() : QVariant::fromValue(itemAt(index.row()).id);
    case DayRole:
        return header ? QVariant(groupAt(index.row()).day) : QVariant();
    default:
        return {};
    }
}

HistoryListModel::RowKey HistoryListModel::keyOf(const HistoryRow &row) const
{
    if (row.kind == HistoryRow::Kind::DayHeader)
        return RowKey { row.kind, {}, m_pane.dayGroups()[row.index].day };
    return RowKey { row.kind, m_pane.items()[row.index].id, {} };
}

HistoryListModel::RowKey HistoryListModel::keyAt(int row) const
{
    return row >= 0 && row < m_keys.size() ? m_keys[row] : RowKey {};
}

int HistoryListModel::rowOf(const RowKey &key) const
{
    return int(m_keys.indexOf(key));
}

void HistoryListModel::relayout()
{
    Q_EMIT layoutAboutToBeChanged();
    Q_EMIT layoutChanged();
}

void HistoryListModel::refresh()
{
    const QList<HistoryRow> &rows = m_pane.rows();
    QList<RowKey> keys;
    keys.reserve(rows.size());
    for (const HistoryRow &row : rows)
        keys.append(keyOf(row));

    if (keys != m_keys) {
        Q_EMIT aboutToReset();
        beginResetModel();
        m_keys = std::move(keys);
        m_shown = m_pane.items();
        endResetModel();
        return;
    }
    // The same rows: tell views about the ones whose content changed, one by one, so that a view
    // measures only those again.
    const QList<TranscriptHistory::Item> before = std::exchange(m_shown, m_pane.items());
    QHash<QUuid, qsizetype> previous;
    for (int i = 0; i < rows.size(); ++i) {
        const QModelIndex at = index(i);
        if (rows[i].kind == HistoryRow::Kind::DayHeader) {
            Q_EMIT dataChanged(at, at);
            continue;
        }
        const TranscriptHistory::Item &now = m_shown[rows[i].index];
        if (rows[i].index < before.size() && before[rows[i].index] == now)
            continue;
        if (previous.isEmpty()) {
            for (qsizetype j = 0; j < before.size(); ++j)
                previous.insert(before[j].id, j);
        }
        const auto was = previous.constFind(now.id);
        if (was == previous.constEnd() || before[*was] != now)
            Q_EMIT dataChanged(at, at);
    }
}

} // namespace quorvane

#include "Quorvane/history/views/HistoryListModel.h"

namespace quorvane {

namespace {

bool hasHeaders(const QList<HistoryRow> &rows)
{
    return std::any_of(
        rows.begin(), rows.end(), [](const HistoryRow &row) { return row.kind == HistoryRow::Kind::DayHeader; });
}

} // namespace

HistoryListModel::HistoryListModel(HistoryPaneModel &pane, QObject *parent)
    : QAbstractListModel(parent)
    , m_pane(pane)
{
    connect(&m_pane, &HistoryPaneModel::rowsChanged, this, &HistoryListModel::refresh);
    m_rows = m_pane.rows();
    m_items = m_pane.items();
    m_groups = hasHeaders(m_rows) ? m_pane.historyDayGroups() : QList<HistoryDayGroup> {};
}

HistoryListModel::RowKey HistoryListModel::keyOf(
    const HistoryRow &row, const QList<TranscriptHistory::Item> &items, const QList<HistoryDayGroup> &groups)
{
    return row.kind == HistoryRow::Kind::DayHeader ? RowKey { row.kind, {}, groups[row.index].day }
                                                   : RowKey { row.kind, items[row.index].id, {} };
}

int HistoryListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant HistoryListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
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

HistoryListModel::RowKey HistoryListModel::keyAt(int row) const
{
    return row >= 0 && row < m_rows.size() ? keyOf(m_rows[row], m_items, m_groups) : RowKey {};
}

int HistoryListModel::rowOf(const RowKey &key) const
{
    for (qsizetype row = 0; row < m_rows.size(); ++row) {
        if (m_rows[row].kind == key.kind && keyOf(m_rows[row], m_items, m_groups) == key)
            return int(row);
    }
    return -1;
}

void HistoryListModel::relayout()
{
    Q_EMIT layoutAboutToBeChanged();
    Q_EMIT layoutChanged();
}

void HistoryListModel::refresh()
{
    // Views go on reading the old copy until it is replaced here.
    QList<HistoryRow> rows = m_pane.rows();
    QList<TranscriptHistory::Item> items = m_pane.items();
    QList<HistoryDayGroup> groups = hasHeaders(rows) ? m_pane.historyDayGroups() : QList<HistoryDayGroup> {};
    const auto sameKeys = [&]() {
        if (rows.size() != m_rows.size())
            return false;
        // The same rows of the very same items (a search that found what the last one found).
        if (items.constData() == m_items.constData() && items.size() == m_items.size() && rows == m_rows)
            return true;
        for (qsizetype row = 0; row < rows.size(); ++row) {
            if (keyOf(std::as_const(rows)[row], items, groups) != keyOf(std::as_const(m_rows)[row], m_items, m_groups))
                return false;
        }
        return true;
    };

    if (!sameKeys()) {
        Q_EMIT aboutToReset();
        beginResetModel();
        m_rows = std::move(rows);
        m_items = std::move(items);
        m_groups = std::move(groups);
        endResetModel();
        return;
    }
    // The same rows: tell views about the ones whose content changed, one by one, so that a view
    // measures only those again. The lists are only read (a write would copy the whole history,
    // which the pane's model shares), and the very same list of items changed nothing.
    const QList<HistoryRow> rowsBefore = std::exchange(m_rows, std::move(rows));
    const QList<TranscriptHistory::Item> before = std::exchange(m_items, std::move(items));
    m_groups = std::move(groups);
    const bool sameItems = before.constData() == m_items.constData() && before.size() == m_items.size();
    for (int i = 0; i < m_rows.size(); ++i) {
        const HistoryRow &row = std::as_const(m_rows)[i];
        if (row.kind == HistoryRow::Kind::Entry
            && (sameItems || before[rowsBefore[i].index] == std::as_const(m_items)[row.index]))
            continue;
        const QModelIndex at = index(i);
        Q_EMIT dataChanged(at, at);
    }
}

} // namespace quorvane

/*
 * Presents the pane model's rows, items and day groups as a flat Qt list model, and keeps private
 * copies so that views never see the pane change under them. Each row is identified by a RowKey,
 * either an item id or a day. refresh compares the new key list with the old one: a different list
 * resets the model, sending aboutToReset first, while the same list keeps the rows and sends
 * dataChanged row by row. Day headers look up m_groups and entries look up m_items, both through
 * HistoryRow::index.
 */
#include "Quorvane/history/HistoryListModel.h"

namespace quorvane {

namespace {

// Day groups are fetched only when some row is a header; with none, keysOf never indexes groups.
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
    m_keys = keysOf(m_rows, m_items, m_groups);
}

// Keys follow rows one to one, so model row i maps to keys[i]; a header key carries only its day
// and an entry key only its item id.
QList<HistoryListModel::RowKey> HistoryListModel::keysOf(
    const QList<HistoryRow> &rows, const QList<TranscriptHistory::Item> &items, const QList<HistoryDayGroup> &groups)
{
    QList<RowKey> keys;
    keys.reserve(rows.size());
    for (const HistoryRow &row : rows) {
        keys.append(row.kind == HistoryRow::Kind::DayHeader ? RowKey { row.kind, {}, groups[row.index].day }
                                                            : RowKey { row.kind, items[row.index].id, {} });
    }
    return keys;
}

int HistoryListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has children.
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
    // An out-of-range row gives a default key: Entry, with a null id and a null day.
    return row >= 0 && row < m_keys.size() ? m_keys[row] : RowKey {};
}

int HistoryListModel::rowOf(const RowKey &key) const
{
    return int(m_keys.indexOf(key));
}

void HistoryListModel::relayout()
{
    // No rows move, so persistent indexes need no update between the two signals; views just ask
    // for row sizes again.
    Q_EMIT layoutAboutToBeChanged();
    Q_EMIT layoutChanged();
}

void HistoryListModel::refresh()
{
    // Views go on reading the old copy until it is replaced here.
    QList<HistoryRow> rows = m_pane.rows();
    QList<TranscriptHistory::Item> items = m_pane.items();
    QList<HistoryDayGroup> groups = hasHeaders(rows) ? m_pane.historyDayGroups() : QList<HistoryDayGroup> {};
    QList<RowKey> keys = keysOf(rows, items, groups);

    // Any row that is added, removed, reordered or of a different kind changes the keys and forces
    // a reset, and aboutToReset goes out before beginResetModel.
    if (keys != m_keys) {
        Q_EMIT aboutToReset();
        beginResetModel();
        m_rows = std::move(rows);
        m_items = std::move(items);
        m_groups = std::move(groups);
        m_keys = std::move(keys);
        endResetModel();
        return;
    }
    // The same rows: tell views about the ones whose content changed, one by one, so that a view
    // measures only those again.
    const QList<HistoryRow> rowsBefore = std::exchange(m_rows, std::move(rows));
    const QList<TranscriptHistory::Item> before = std::exchange(m_items, std::move(items));
    m_groups = std::move(groups);
    for (int i = 0; i < m_rows.size(); ++i) {
        const QModelIndex at = index(i);
        // Equal keys mean row i shows the same item id as before, so its old and new item can be
        // compared; header rows are always reported.
        if (m_rows[i].kind == HistoryRow::Kind::Entry && before[rowsBefore[i].index] == m_items[m_rows[i].index])
            continue;
        Q_EMIT dataChanged(at, at);
    }
}

} // namespace quorvane

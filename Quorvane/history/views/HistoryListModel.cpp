/*
 * Exposes the pane model's rows as a flat Qt list model. Each row signal of the pane model is
 * forwarded to the matching begin or end call, so views see resets, inserts, removals and updates
 * in the order Qt requires. data, keyAt and rowOf read the pane's rows, then use the row's index
 * to reach either a day group or an item, depending on the row's kind. Because a row's key
 * outlives a change, a caller can note a key before the rows move and find that row again
 * afterwards with rowOf.
 */
#include "Quorvane/history/views/HistoryListModel.h"

namespace quorvane {

HistoryListModel::HistoryListModel(HistoryPaneModel &pane, QObject *parent)
    : QAbstractListModel(parent)
    , m_pane(pane)
{
    // aboutToReset goes out before beginResetModel, so a listener can still read the old rows and
    // the old filter before the view lets go of them.
    connect(&m_pane, &HistoryPaneModel::rowsAboutToBeReset, this, [this]() {
        Q_EMIT aboutToReset();
        beginResetModel();
    });
    connect(&m_pane, &HistoryPaneModel::rowsReset, this, [this]() { endResetModel(); });
    // The list is flat, so every change is reported under the invalid root parent, with the pane's
    // first and last rows passed unchanged.
    connect(&m_pane, &HistoryPaneModel::rowsAboutToBeInserted, this,
        [this](int first, int last) { beginInsertRows({}, first, last); });
    connect(&m_pane, &HistoryPaneModel::rowsInserted, this, [this]() { endInsertRows(); });
    connect(&m_pane, &HistoryPaneModel::rowsAboutToBeRemoved, this,
        [this](int first, int last) { beginRemoveRows({}, first, last); });
    connect(&m_pane, &HistoryPaneModel::rowsRemoved, this, [this]() { endRemoveRows(); });
    // Only the rows from first to last are repainted or measured again; the other rows and their
    // positions stay as they are.
    connect(&m_pane, &HistoryPaneModel::rowsUpdated, this,
        [this](int first, int last) { Q_EMIT dataChanged(index(first), index(last)); });
}

int HistoryListModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent would be a row's child, and a flat list has none.
    return parent.isValid() ? 0 : int(m_pane.rows().size());
}

QVariant HistoryListModel::data(const QModelIndex &index, int role) const
{
    // rowAt indexes the pane's rows without a bounds check, so an out-of-range row is refused
    // here.
    if (!index.isValid() || index.row() >= m_pane.rows().size())
        return {};
    const HistoryRow &row = rowAt(index.row());
    // The row's index points into the day groups for a header and into the items for an entry, so
    // the kind picks which list each role reads.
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
        // A header has no item id and an entry has no day, so each role returns a null QVariant
        // for the kind it does not apply to.
        return header ? QVariant() : QVariant::fromValue(itemAt(index.row()).id);
    case DayRole:
        return header ? QVariant(groupAt(index.row()).day) : QVariant();
    default:
        return {};
    }
}

HistoryListModel::RowKey HistoryListModel::keyAt(int row) const
{
    if (row < 0 || row >= m_pane.rows().size())
        return {};
    // A key fills only the field its kind uses and leaves the other at its default, so two keys
    // are equal only for the same kind and the same id or day.
    return rowAt(row).kind == HistoryRow::Kind::DayHeader ? RowKey { HistoryRow::Kind::DayHeader, {}, groupAt(row).day }
                                                          : RowKey { HistoryRow::Kind::Entry, itemAt(row).id, {} };
}

int HistoryListModel::rowOf(const RowKey &key, int hint) const
{
    // The hint is checked first, which finds an unmoved row at once. Otherwise every row is
    // scanned, and the kind is compared before a key is built for that row.
    if (hint >= 0 && hint < m_pane.rows().size() && keyAt(hint) == key)
        return hint;
    const QList<HistoryRow> &rows = m_pane.rows();
    for (qsizetype row = 0; row < rows.size(); ++row) {
        if (rows[row].kind == key.kind && keyAt(int(row)) == key)
            return int(row);
    }
    return -1;
}

void HistoryListModel::relayout()
{
    // The two signals are sent back to back with no rows moved, so views drop their measured
    // geometry without any index changing.
    Q_EMIT layoutAboutToBeChanged();
    Q_EMIT layoutChanged();
}

} // namespace quorvane

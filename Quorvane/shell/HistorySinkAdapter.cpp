#include "Quorvane/shell/HistorySinkAdapter.h"

#include "Quorvane/history/TranscriptHistory.h"

#include <QDateTime>

namespace quorvane {

HistorySinkAdapter::HistorySinkAdapter(TranscriptHistory &history)
    : m_history(history)
{
}

bool HistorySinkAdapter::isSavingEnabled() const
{
    return m_history.isSavingEnabled();
}

QString HistorySinkAdapter::defaultDeviceLabel() const
{
    return TranscriptHistory::defaultDeviceLabel();
}

void HistorySinkAdapter::insertAtFront(const Item &item)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(item.createdAt.time_since_epoch()).count();
    TranscriptHistory::Item stored;
    stored.id = item.id;
    stored.text = item.text;
    stored.createdAt = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    stored.durationSeconds = item.durationSeconds;
    stored.remoteID = item.remoteID;
    stored.deviceLabel = item.deviceLabel;
    stored.favorite = item.favorite;
    m_history.insert(stored);
}

void HistorySinkAdapter::persist()
{
    // `insert` already queued the write of the new list; another snapshot is harmless.
    m_history.persist();
}

} // namespace quorvane

#include "Quorvane/shell/HistorySinkAdapter.h"

#include "Quorvane/history/TranscriptHistory.h"

#include <QDateTime>

namespace quorvane {

HistorySinkAdapter::HistorySinkAdapter(TranscriptHistory &history)
    : m_history(history)
{ }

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
    TranscriptHistory::Item stored;
    stored.id = item.id;
    stored.text = item.text;
    stored.createdAt = platform::toDateTime(item.createdAt);
    stored.durationSeconds = item.durationSeconds;
    stored.remoteID = item.remoteID;
    stored.deviceLabel = item.deviceLabel;
    stored.favorite = item.favorite;
    // The orchestrator persists right after inserting: put the item in place without a write of
    // its own, so each dictation writes the file once.
    m_history.prepend(std::move(stored));
}

void HistorySinkAdapter::persist()
{
    m_history.persist();
}

} // namespace quorvane

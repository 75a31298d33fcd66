#pragma once

#include "Quorvane/history/TranscriptHistory.h"

#include <QDateTime>
#include <QList>
#include <QUuid>

namespace quorvane::bench {

/// A long-time user's history: one dictation a minute, newest first, ending at `newest` (10,000
/// span a week, 100,000 about ten weeks); every third synced, every eleventh a favourite.
inline QList<TranscriptHistory::Item> historyItems(int count, const QDateTime &newest)
{
    const QString sentence = QStringLiteral("Remind me to send the quarterly numbers to the team before Friday, "
                                            "and book the meeting room for the review. ");
    QList<TranscriptHistory::Item> items;
    items.reserve(count);
    for (int i = 0; i < count; ++i) {
        TranscriptHistory::Item item;
        item.id = QUuid::createUuid();
        item.text = sentence + QString::number(i);
        item.createdAt = newest.addSecs(-60LL * i);
        item.durationSeconds = 4.5 + (i % 7);
        if (i % 3 == 0)
            item.remoteID = QStringLiteral("rec_%1").arg(i);
        item.deviceLabel = QStringLiteral("Desk");
        item.favorite = i % 11 == 0;
        items.append(item);
    }
    return items;
}

} // namespace quorvane::bench

/*
 * Helpers for the history tests: they build transcript items dated relative to a fixed instant,
 * and they read or overwrite whole files to inspect or plant on-disk contents.
 */
#pragma once

#include "Quorvane/history/TranscriptHistory.h"
#include "platform/fake/FakeTime.h"
#include "platform/fake/InMemoryDefaults.h"
#include "platform/fake/RecordingSystemLog.h"
#include "tests/support/LogCapture.h"

#include <QDateTime>
#include <QFile>

namespace quorvane::test
{

using CapturedLog = LogCapture;

/// A whole-second UTC date `seconds` after 2024-05-01T12:00:00Z.
inline QDateTime at(double seconds)
{
    // Seconds become milliseconds, truncated toward zero, so at(2.5) lands 2500 ms after the base
    // instant.
    return QDateTime::fromMSecsSinceEpoch(1714564800000LL + qint64(seconds * 1000.0), Qt::UTC);
}

inline TranscriptHistory::Item makeItem(
    const QString &text, double createdAt, double duration = 3.0, std::optional<QString> remoteID = std::nullopt)
{
    TranscriptHistory::Item item;
    // A fresh random id, so items with equal text still compare unequal.
    item.id = QUuid::createUuid();
    item.text = text;
    item.createdAt = at(createdAt);
    item.durationSeconds = duration;
    item.remoteID = std::move(remoteID);
    return item;
}

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty array, the same as an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

inline bool writeAll(const QString &path, const QByteArray &data)
{
    QFile file(path);
    // True only when the file opens and every byte is written; truncation drops any longer old
    // contents.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

} // namespace quorvane::test

// The dictation records API's replies. Every record a list reply yields becomes a history item as a
// fetch makes it, and a history holding those items is written and read back as the same list (one
// bad record must never make history.json unreadable). A create reply yields the id it holds.
#include "fuzz/FuzzSupport.h"

#include "Quorvane/history/DictationSyncService.h"
#include "Quorvane/history/TranscriptHistory.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

using namespace quorvane;
using quorvane::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    if (const auto id = DictationSyncService::decodeCreateResponse(body)) {
        const QJsonValue value = QJsonDocument::fromJson(body).object().value(QStringLiteral("id"));
        require(value.isString() && value.toString() == *id, "a create reply yields its own id");
    }

    const auto records = DictationSyncService::decodeListResponse(body);
    if (!records)
        return 0;
    QList<TranscriptHistory::Item> items;
    for (const auto &record : *records) {
        require(
            record.createdAt.isValid() && std::isfinite(record.durationSeconds), "a record has a date and a length");
        TranscriptHistory::Item item;
        item.id = QUuid::createUuidV5(QUuid(), record.id);
        item.text = record.transcript;
        item.createdAt = record.createdAt;
        item.durationSeconds = record.durationSeconds;
        item.remoteID = record.id;
        item.deviceLabel = record.deviceLabel;
        item.favorite = record.favorite;
        items.append(item);
    }
    bool ok = false;
    const QByteArray written = TranscriptHistory::encode(items, &ok);
    require(ok, "a history holding the records can be written");
    const auto reread = TranscriptHistory::decode(written);
    require(reread && *reread == items, "and read back as the same list", QString::fromUtf8(written.left(600)));
    return 0;
}

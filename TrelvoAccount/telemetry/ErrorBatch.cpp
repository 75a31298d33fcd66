/*
 * Serializes buffered error entries into the JSON body posted to the error-events endpoint. Each
 * CoalescedEvent becomes one object, ErrorBatch wraps them in the batch header fields, and
 * encode() gives the compact bytes. Times go through the platform's ISO formatter with
 * milliseconds.
 */
#include "TrelvoAccount/telemetry/ErrorBatch.h"

#include "platform/IsoJson.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <chrono>

namespace trelvo {

namespace {

QString formatTime(quorvane::platform::TimePoint t)
{
    return quorvane::platform::IsoJson::formatDateWithMilliseconds(quorvane::platform::toDateTime(t));
}

} // namespace

QJsonObject CoalescedEvent::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("client_event_id"), clientEventId);
    o.insert(QStringLiteral("severity"), entry.severity);
    o.insert(QStringLiteral("category"), entry.category);
    if (entry.specId)
        o.insert(QStringLiteral("spec_id"), *entry.specId);
    o.insert(QStringLiteral("fingerprint"), entry.fingerprint);
    o.insert(QStringLiteral("message_template"), entry.messageTemplate);
    if (entry.exceptionType)
        o.insert(QStringLiteral("exception_type"), *entry.exceptionType);
    // A present but empty list still writes an empty array; only an absent optional leaves the key
    // out.
    if (entry.topFrames)
        o.insert(QStringLiteral("top_frames"), QJsonArray::fromStringList(*entry.topFrames));
    if (entry.frameDigest)
        o.insert(QStringLiteral("frame_digest"), *entry.frameDigest);
    // As with frames, breadcrumbs that are set but empty produce an empty "breadcrumbs" array.
    if (entry.breadcrumbs) {
        QJsonArray crumbs;
        for (const auto &crumb : *entry.breadcrumbs)
            crumbs.append(crumb.toJson());
        o.insert(QStringLiteral("breadcrumbs"), crumbs);
    }
    // The number of repeats merged into this entry; a new CoalescedEntry starts at 1.
    o.insert(QStringLiteral("count"), entry.count);
    o.insert(QStringLiteral("first_seen"), formatTime(entry.firstSeen));
    o.insert(QStringLiteral("last_seen"), formatTime(entry.lastSeen));
    // The reporter is anonymous: it never knows the account or the network state.
    o.insert(QStringLiteral("signed_in"), false);
    o.insert(QStringLiteral("online"), true);
    return o;
}

QJsonObject ErrorBatch::toJson() const
{
    QJsonArray array;
    for (const auto &event : events)
        array.append(event.toJson());
    // schema_version comes from the compile-time constant, so every batch reports 1.
    return QJsonObject { { QStringLiteral("schema_version"), schemaVersion }, { QStringLiteral("batch_id"), batchId },
        { QStringLiteral("daily_token"), dailyToken }, { QStringLiteral("app_slug"), appSlug },
        { QStringLiteral("platform"), platform }, { QStringLiteral("app_version"), appVersion },
        { QStringLiteral("os_version"), osVersion }, { QStringLiteral("events"), array } };
}

QByteArray ErrorBatch::encode() const
{
    // Compact output has no spaces or line breaks between tokens.
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

} // namespace trelvo

/*
 * Exercises DictationSyncService end to end against a local FakeHttpServer, reached through a real
 * CurlHttpTransport, with in-memory defaults, a fake clock and a TranscriptHistory stored in a
 * temporary directory. The fixture wires the service through its Dependencies so that tests can
 * sign the session out by flipping one flag and can capture every analytics event the service
 * tracks. Each test queues canned replies, drives the service's tasks to completion with runTask,
 * and then checks four things: the requests the server recorded, the "sync" log lines, the tracked
 * events and the resulting history items. The tests cover the saving and sign-in gate, request
 * shape and URL escaping, push, delete, favourite, fetch merging and pruning, the one-time
 * backfill, and operations that overlap in flight.
 */
#include "Quorvane/history/DictationSyncService.h"

#include "Quorvane/diagnostics/DeviceID.h"
#include "platform/IsoJson.h"
#include "platform/linux/CurlHttpTransport.h"
#include "tests/Quorvane/history/HistoryTestSupport.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/RunTask.h"
#include "tests/support/TempDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <atomic>

using quorvane::AuthorizationHeaders;
using quorvane::DictationSyncService;
using quorvane::TranscriptHistory;
using namespace quorvane::test;
using Item = TranscriptHistory::Item;

namespace {

// Collection path used by POST and by the list GET; fetchAll appends a limit query to it, and
// single-record calls add one escaped path segment.
const QString kCollection = QStringLiteral("/api/quorvane/dictations");

// Builds one server record as compact JSON. The favorite key is written only when a value is
// given, so callers can test the missing-key case.
QByteArray recordJson(const QString &id, const QString &text, double createdAt, double duration = 2.0,
    std::optional<bool> favorite = std::nullopt)
{
    QJsonObject object { { QStringLiteral("id"), id }, { QStringLiteral("transcript"), text },
        { QStringLiteral("createdAt"), quorvane::platform::IsoJson::formatDate(at(createdAt)) },
        { QStringLiteral("durationSeconds"), duration }, { QStringLiteral("platform"), QStringLiteral("macos") } };
    if (favorite)
        object.insert(QStringLiteral("favorite"), *favorite);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Joins already-encoded records verbatim under "items", the key that fetchAll expects. A reply
// using any other key is treated as a failed fetch.
QByteArray listJson(const QList<QByteArray> &records)
{
    return "{\"items\":[" + records.join(',') + "]}";
}

// Reply that makes the fake server close the connection without answering, so that each
// operation's transport-failure path and its generic "failed" log line can be tested.
FakeReply dropped()
{
    FakeReply reply;
    reply.dropConnection = true;
    return reply;
}

class DictationSyncServiceTest : public TempDirTest
{
protected:
    // The history must exist before makeService runs, because the dependencies hold its raw
    // pointer.
    void SetUp() override
    {
        TempDirTest::SetUp();
        m_history = std::make_unique<TranscriptHistory>(m_defaults, m_time, path());
        m_service = makeService(m_server.baseUrl());
    }

    std::unique_ptr<DictationSyncService> makeService(const QUrl &base)
    {
        DictationSyncService::Dependencies deps;
        deps.history = m_history.get();
        // Evaluated on every request, so flipping m_signedOut mid-operation takes effect from the
        // next request onward. An empty header set is the signed-out signal that the service
        // refuses to send without.
        deps.authorizationHeaders = [this]() { return m_signedOut ? AuthorizationHeaders {} : signedInHeaders(); };
        deps.network = &m_network;
        deps.defaults = &m_defaults;
        deps.clock = &m_time;
        deps.productApi = base;
        // Every tracked event is appended in order, so eventNames() shows both which events fired
        // and their sequence.
        deps.track = [this](const QString &event, const QVariantMap &properties) {
            m_events.append({ event, properties });
        };
        return std::make_unique<DictationSyncService>(std::move(deps));
    }

    static AuthorizationHeaders signedInHeaders()
    {
        return { { QStringLiteral("Authorization"), QStringLiteral("Bearer tas_test") },
            { QStringLiteral("X-Trelvo-Account-Id"), QStringLiteral("acct-1") },
            { QStringLiteral("X-Trelvo-App"), QStringLiteral("quorvane") },
            { QStringLiteral("X-Trelvo-Platform"), QStringLiteral("macos") } };
    }

    // Inserts the item into the history and returns it, so tests can pass its id and text to push.
    // A remoteID marks it as already linked to a server record, which makes it a pruning candidate
    // and keeps it out of backfill.
    Item addLocal(const QString &text, double createdAt, std::optional<QString> remoteID = std::nullopt)
    {
        Item item = makeItem(text, createdAt, 2.0, std::move(remoteID));
        m_history->insert(item);
        return item;
    }

    // Formats "sync" log entries as "level message", the same shape as the expected strings, such
    // as "warn Dictation push failed.".
    [[nodiscard]] QStringList syncLog() const
    {
        QStringList out;
        for (const auto &entry : m_log.entries(QStringLiteral("sync")))
            out.append(entry.level + QLatin1Char(' ') + entry.msg);
        return out;
    }
    [[nodiscard]] QStringList eventNames() const
    {
        QStringList out;
        for (const auto &[name, properties] : m_events)
            out.append(name);
        return out;
    }
    // Returns the properties of the first event with that name. Later events with the same name
    // are ignored.
    [[nodiscard]] std::optional<QVariantMap> event(const QString &name) const
    {
        for (const auto &[n, properties] : m_events) {
            if (n == name)
                return properties;
        }
        return std::nullopt;
    }
    // Finds the first history item by text. Tests give each item distinct text so that the match
    // is unambiguous.
    [[nodiscard]] std::optional<Item> itemWithText(const QString &text) const
    {
        for (const Item &item : m_history->items()) {
            if (item.text == text)
                return item;
        }
        return std::nullopt;
    }

    FakeHttpServer m_server;
    quorvane::platform::CurlHttpTransport m_network;
    quorvane::platform::InMemoryDefaults m_defaults;
    quorvane::platform::FakeTime m_time;
    CapturedLog m_log;
    // Atomic because one test flips it from inside a FakeHttpServer handler while the service
    // reads it to build headers.
    std::atomic<bool> m_signedOut = false;
    QList<std::pair<QString, QVariantMap>> m_events;
    std::unique_ptr<TranscriptHistory> m_history;
    // Declared last so that it is destroyed first, before the history, transport and server it
    // points into.
    std::unique_ptr<DictationSyncService> m_service;
};

// --- Gate and request shape ---------------------------------------------------------------------

TEST_F(DictationSyncServiceTest, NothingIsSentWhileSavingIsOffOrSignedOut)
{
    // The GET reply is registered only so that any leaked fetch would be recorded; the test
    // expects no requests at all.
    m_server.reply(QStringLiteral("GET"), kCollection, FakeReply::json(200, listJson({})));
    const Item local = addLocal(QStringLiteral("x"), 0);
    for (const char *situation : { "saving off", "signed out" }) {
        // Signed out first: turning saving back on while signed in sends the waiting deletes.
        m_signedOut = QByteArray(situation) == "signed out";
        m_history->setSavingEnabled(QByteArray(situation) != "saving off");
        // Each call runs through the same gate. None may reach the server, touch isFetching or
        // lastFetchAt, log, or track an event.
        runTask(m_service->push(local.id, local.text, 2.0, QStringLiteral("Desk")));
        runTask(m_service->fetchAll());
        runTask(m_service->deleteRemote(QStringLiteral("r1")));
        EXPECT_FALSE(runTask(m_service->setFavorite(QStringLiteral("r1"), true))) << situation;
        EXPECT_TRUE(m_server.requests().isEmpty()) << situation;
        EXPECT_FALSE(m_service->isFetching());
        EXPECT_FALSE(m_service->lastFetchAt().has_value());
    }
    EXPECT_TRUE(syncLog().isEmpty());
    EXPECT_TRUE(m_events.isEmpty());
}

// Header order is part of the contract. Content-Type appears only when the request has a body,
// followed by the session headers, then the device id, then the client platform.
TEST_F(DictationSyncServiceTest, RequestsCarryTheirHeadersInOrder)
{
    const QUrl url = m_server.baseUrl();
    const auto withBody = m_service->makeRequest(url, true);
    ASSERT_TRUE(withBody.has_value());
    EXPECT_EQ(withBody->headerNames(),
        (QList<QByteArray> { "Content-Type", "Authorization", "X-Trelvo-Account-Id", "X-Trelvo-App",
            "X-Trelvo-Platform", "X-Device-Id", "X-Client-Platform" }));
    EXPECT_EQ(withBody->header("X-Device-Id"), quorvane::DeviceID::current(m_defaults).toUtf8());
    EXPECT_EQ(withBody->timeout, std::chrono::milliseconds(60000));
    EXPECT_EQ(m_service->makeRequest(url, false)->headerNames().first(), QByteArray("Authorization"));
    m_signedOut = true;
    // Without session headers no request is built at all, instead of sending an unauthenticated
    // one.
    EXPECT_FALSE(m_service->makeRequest(url, true).has_value());
}

// Each id must become exactly one encoded path segment. Slash, query and fragment characters are
// percent-encoded, and empty, "." and ".." are rejected because they would change the path's
// meaning.
TEST_F(DictationSyncServiceTest, RecordIdsAreEscapedAsOnePathSegment)
{
    struct Row {
        QString id;
        std::optional<QString> path; // nothing: no request may be made
    };
    const QList<Row> rows = {
        { QStringLiteral("abc-123"), QStringLiteral("/api/quorvane/dictations/abc-123") },
        { QStringLiteral("../x"), QStringLiteral("/api/quorvane/dictations/..%2Fx") },
        { QStringLiteral("?a=1"), QStringLiteral("/api/quorvane/dictations/%3Fa%3D1") },
        { QStringLiteral("#frag"), QStringLiteral("/api/quorvane/dictations/%23frag") },
        { QStringLiteral("a b%"), QStringLiteral("/api/quorvane/dictations/a%20b%25") },
        { QString(), std::nullopt },
        { QStringLiteral("."), std::nullopt },
        { QStringLiteral(".."), std::nullopt },
    };
    for (const Row &row : rows) {
        const auto url = m_service->recordUrl(row.id);
        EXPECT_EQ(url.has_value(), row.path.has_value()) << row.id.toStdString();
        if (url && row.path) {
            EXPECT_EQ(url->path(QUrl::FullyEncoded), *row.path) << row.id.toStdString();
            EXPECT_FALSE(url->hasQuery() || url->hasFragment()) << row.id.toStdString();
        }
    }

    // What reaches the server, for a hostile id and for an empty one.
    m_server.reply(
        QStringLiteral("DELETE"), QStringLiteral("/api/quorvane/dictations/../x?y"), FakeReply::json(204, {}));
    // The reply is registered at the raw, unescaped path. Because the request instead arrives at
    // the encoded target, the single recorded request shows that escaping happened on the wire.
    runTask(m_service->deleteRemote(QStringLiteral("../x?y")));
    // An empty id yields no URL, so neither this delete nor the next favourite call sends
    // anything, and setFavorite reports false.
    runTask(m_service->deleteRemote(QString()));
    EXPECT_FALSE(runTask(m_service->setFavorite(QString(), true)));
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].target, QStringLiteral("/api/quorvane/dictations/..%2Fx%3Fy"));

    // The session token never travels in clear text to a remote host.
    auto plain = makeService(QUrl(QStringLiteral("http://api.example.com")));
    // A plain-http base with a remote host gets no record URL, so no bearer token is sent
    // unencrypted. The https base with the same host is accepted.
    EXPECT_FALSE(plain->recordUrl(QStringLiteral("r1")).has_value());
    EXPECT_TRUE(
        makeService(QUrl(QStringLiteral("https://api.example.com")))->recordUrl(QStringLiteral("r1")).has_value());
}

// --- push ---------------------------------------------------------------------------------------

TEST_F(DictationSyncServiceTest, PushPostsTheDictationAndLinksTheItem)
{
    m_server.reply(QStringLiteral("POST"), kCollection,
        FakeReply::json(201, R"({"id":"srv-1","createdAt":"2024-05-01T12:00:00Z"})"));
    // The text mixes an accented letter with a ZWJ family emoji, to check UTF-8 round-tripping and
    // the grapheme-based character count below.
    const QString text = QStringLiteral("h\u00e9llo \U0001F468\u200D\U0001F469\u200D\U0001F467");
    const Item local = addLocal(text, 0);
    runTask(m_service->push(local.id, text, 2.5, QStringLiteral("Desk")));

    const auto requests = m_server.requestsTo(kCollection);
    ASSERT_EQ(requests.size(), 1);
    const RecordedRequest &request = requests[0];
    EXPECT_EQ(request.method, QStringLiteral("POST"));
    EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer tas_test"));
    EXPECT_EQ(request.header("X-Trelvo-Account-Id"), QByteArray("acct-1"));
    EXPECT_EQ(request.header("X-Trelvo-App"), QByteArray("quorvane"));
    EXPECT_EQ(request.header("X-Trelvo-Platform"), QByteArray("macos"));
    EXPECT_EQ(request.header("X-Client-Platform"), QByteArray("macos"));
    EXPECT_EQ(request.header("X-Device-Id"), quorvane::DeviceID::current(m_defaults).toUtf8());
    // The time of sending (the fake clock), not the item's own creation time.
    EXPECT_EQ(request.body,
        QByteArray("{\n"
                   "  \"createdAt\" : \"2023-11-14T22:13:20Z\",\n"
                   "  \"deviceLabel\" : \"Desk\",\n"
                   "  \"durationSeconds\" : 2.5,\n"
                   "  \"transcript\" : \"")
            + text.toUtf8() + "\"\n}");

    // The id from the 201 reply is written back as the item's remoteID, which is how later fetches
    // and backfills recognise the item as synced.
    EXPECT_EQ(m_history->items()[0].remoteID, QStringLiteral("srv-1"));
    const auto synced = event(QStringLiteral("dictation_synced"));
    ASSERT_TRUE(synced.has_value());
    // The tracked duration is rounded to a whole number: 2.5 seconds is reported as 3.
    EXPECT_EQ(synced->value(QStringLiteral("duration_seconds")), QVariant(3));
    // "héllo " is six characters and the joined family emoji counts as one, giving 7 even though
    // the UTF-16 length is larger.
    EXPECT_EQ(synced->value(QStringLiteral("characters")), QVariant(7)) << "the family emoji is one character";
    EXPECT_TRUE(syncLog().isEmpty());
}

TEST_F(DictationSyncServiceTest, PushFailuresAreLoggedAndLeaveTheItemUnsynced)
{
    struct Row {
        FakeReply reply;
        QString log;
    };
    // Non-2xx statuses get a message that names the status. A 201 without an id, a createdAt with
    // fractional seconds, or a dropped connection all fall into the generic failure message.
    const QList<Row> rows = {
        { FakeReply::json(500, R"({"error":"boom"})"),
            QStringLiteral("warn Dictation push: server returned HTTP 500 — item not synced.") },
        { FakeReply::json(401, {}),
            QStringLiteral("warn Dictation push: server returned HTTP 401 — item not synced.") },
        { FakeReply::json(201, R"({"createdAt":"2024-05-01T12:00:00Z"})"),
            QStringLiteral("warn Dictation push failed.") },
        { FakeReply::json(201, R"({"id":"x","createdAt":"2024-05-01T12:00:00.5Z"})"),
            QStringLiteral("warn Dictation push failed.") },
        { dropped(), QStringLiteral("warn Dictation push failed.") },
    };
    const Item local = addLocal(QStringLiteral("t"), 0);
    // The same item is pushed once per row, and after every failure it must still have no
    // remoteID.
    for (const Row &row : rows) {
        m_server.reply(QStringLiteral("POST"), kCollection, row.reply);
        runTask(m_service->push(local.id, local.text, 2.0, QStringLiteral("Desk")));
        EXPECT_EQ(syncLog().last(), row.log);
        EXPECT_FALSE(m_history->items()[0].remoteID.has_value()) << row.log.toStdString();
    }
    // No dictation_synced event is tracked for any failed push.
    EXPECT_TRUE(m_events.isEmpty());

    const auto before = m_server.requests().size();
    // NaN cannot be encoded as JSON, so the push stops before any request is made and logs an
    // error instead of a warning.
    runTask(m_service->push(local.id, local.text, std::nan(""), QStringLiteral("Desk")));
    EXPECT_EQ(m_server.requests().size(), before);
    EXPECT_EQ(syncLog().last(), QStringLiteral("error Dictation push: JSON encoding failed — aborting push"));
}

// --- deleteRemote and setFavorite ---------------------------------------------------------------

TEST_F(DictationSyncServiceTest, DeleteRemoteLogsRefusalsButNotAMissingRecord)
{
    struct Row {
        FakeReply reply;
        std::optional<QString> log;
    };
    // 204 and 404 both count as success. A record already missing on the server is the desired end
    // state, so it is not logged.
    const QList<Row> rows = {
        { FakeReply::json(204, {}), std::nullopt },
        { FakeReply::json(404, R"({"error":"not_found"})"), std::nullopt },
        { FakeReply::json(500, {}),
            QStringLiteral("warn Dictation deleteRemote: server returned HTTP 500 for id r1.") },
        { FakeReply::json(403, {}),
            QStringLiteral("warn Dictation deleteRemote: server returned HTTP 403 for id r1.") },
        { dropped(), QStringLiteral("warn Dictation deleteRemote failed for id r1.") },
    };
    for (const Row &row : rows) {
        const auto logged = syncLog().size();
        m_server.reply(QStringLiteral("DELETE"), kCollection + QStringLiteral("/r1"), row.reply);
        runTask(m_service->deleteRemote(QStringLiteral("r1")));
        EXPECT_EQ(m_server.requests().last().method, QStringLiteral("DELETE"));
        // A DELETE carries no body, so it must not send a Content-Type header.
        EXPECT_FALSE(m_server.requests().last().hasHeader("Content-Type"));
        if (row.log) {
            ASSERT_EQ(syncLog().size(), logged + 1);
            EXPECT_EQ(syncLog().last(), *row.log);
        } else {
            EXPECT_EQ(syncLog().size(), logged) << row.reply.status;
        }
    }
}

TEST_F(DictationSyncServiceTest, SetFavoriteIsTrueOnlyFor2xx)
{
    struct Row {
        FakeReply reply;
        bool accepted;
        std::optional<QString> log;
    };
    // Only a 2xx status counts as accepted. Even a 404 is a refusal here, unlike in deleteRemote.
    const QList<Row> rows = {
        { FakeReply::json(200, {}), true, std::nullopt },
        { FakeReply::json(204, {}), true, std::nullopt },
        { FakeReply::json(404, {}), false,
            QStringLiteral("warn Dictation setFavorite: server returned HTTP 404 for id r1.") },
        { FakeReply::json(500, {}), false,
            QStringLiteral("warn Dictation setFavorite: server returned HTTP 500 for id r1.") },
        { dropped(), false, QStringLiteral("warn Dictation setFavorite failed for id r1.") },
    };
    for (const Row &row : rows) {
        const auto logged = syncLog().size();
        m_server.reply(QStringLiteral("PATCH"), kCollection + QStringLiteral("/r1"), row.reply);
        EXPECT_EQ(runTask(m_service->setFavorite(QStringLiteral("r1"), true)), row.accepted) << row.reply.status;
        const RecordedRequest request = m_server.requests().last();
        EXPECT_EQ(request.method, QStringLiteral("PATCH"));
        // The request body is the pretty-printed single-key favourite object, sent as JSON.
        EXPECT_EQ(request.body, QByteArray("{\n  \"favorite\" : true\n}"));
        EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
        EXPECT_EQ(syncLog().size(), logged + (row.log ? 1 : 0));
        if (row.log) {
            EXPECT_EQ(syncLog().last(), *row.log);
        }
    }
}

// --- fetchAll -----------------------------------------------------------------------------------

// A complete list prunes the synced items missing from it that are not older than its oldest
// record; an empty list (the cloud emptied from another device) prunes every synced item; a full
// page may hide older records and prunes nothing.
TEST_F(DictationSyncServiceTest, FetchMergesAndPrunesOnlyOnACompleteReply)
{
    struct Row {
        int records;
        bool prunesNewer;
        bool prunesOlder;
    };
    // Local items sit at 10, 4000 and 5000, and records at 1000 onward. With 0 records both linked
    // items are pruned. With 199 records the oldest record is at 1000, so the one at 5000 is
    // pruned and the one at 10 is kept. With 200 records the page is full, so nothing is pruned.
    for (const Row row : { Row { 0, true, true }, Row { 199, true, false }, Row { 200, false, false } }) {
        m_history->clear();
        m_events.clear();
        // Marks the backfill as already done, so the unsynced local item is not posted and the
        // last request stays the list GET.
        m_defaults.setValue(DictationSyncService::didBackfillKey, true);
        addLocal(QStringLiteral("linked, older than every record"), 10, QStringLiteral("gone-old"));
        addLocal(QStringLiteral("unsynced"), 4000);
        addLocal(QStringLiteral("linked, newer, deleted elsewhere"), 5000, QStringLiteral("gone-new"));
        QList<QByteArray> records;
        for (int i = 0; i < row.records; ++i)
            records.append(recordJson(QStringLiteral("rec%1").arg(i), QStringLiteral("record %1").arg(i), 1000 + i));
        m_server.reply(QStringLiteral("GET"), kCollection, FakeReply::json(200, listJson(records)));
        // Moves the clock on each iteration so that every fetch stores a new lastFetchAt.
        m_time.advance(std::chrono::seconds(60));

        runTask(m_service->fetchAll());

        EXPECT_EQ(m_server.requests().last().target, QStringLiteral("/api/quorvane/dictations?limit=200"));
        EXPECT_EQ(itemWithText(QStringLiteral("linked, newer, deleted elsewhere")).has_value(), !row.prunesNewer)
            << row.records << " records";
        EXPECT_EQ(itemWithText(QStringLiteral("linked, older than every record")).has_value(), !row.prunesOlder)
            << row.records;
        EXPECT_TRUE(itemWithText(QStringLiteral("unsynced")).has_value()) << row.records;
        // Worked example: 199 records + 3 local items − 1 pruned = 201 items. The unsynced item
        // survives every prune.
        EXPECT_EQ(m_history->items().size(), row.records + 3 - int(row.prunesNewer) - int(row.prunesOlder));
        if (row.records > 0) {
            // Merged records are inserted newest first among the local items.
            EXPECT_EQ(itemWithText(QStringLiteral("record 0"))->remoteID, QStringLiteral("rec0"));
            EXPECT_EQ(m_history->items().last().text, QStringLiteral("linked, older than every record"));
        }
        // The expected fetch time is the fake clock truncated to whole seconds, in UTC. It is
        // checked both on the service and under its defaults key.
        const QDateTime now = QDateTime::fromSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::seconds>(m_time.now().time_since_epoch()).count(), Qt::UTC);
        EXPECT_EQ(m_service->lastFetchAt(), now);
        EXPECT_EQ(m_defaults.value(DictationSyncService::lastFetchAtKey), QVariant(now));
        EXPECT_EQ(eventNames(), QStringList { QStringLiteral("sync_fetch_completed") });
        EXPECT_EQ(event(QStringLiteral("sync_fetch_completed"))->value(QStringLiteral("items")), QVariant(row.records));
        EXPECT_FALSE(m_service->isFetching());
        // Flushing and decoding the file must give back the in-memory list, which proves that the
        // merged items can be stored.
        m_history->flush();
        EXPECT_EQ(TranscriptHistory::decode(readAll(m_history->fileURL())), m_history->items());
    }
}

TEST_F(DictationSyncServiceTest, RecordFieldsMapOntoHistoryItems)
{
    m_defaults.setValue(DictationSyncService::didBackfillKey, true);
    const QByteArray records[] = {
        recordJson(QStringLiteral("a"), QStringLiteral("no favourite key"), 30, 1.25),
        R"({"id":"b","transcript":"starred","createdAt":"2024-05-01T12:00:20+02:00","durationSeconds":4,"favorite":true,"deviceLabel":"Phone"})",
        R"({"id":"c","transcript":"null label","createdAt":"2024-05-01T12:00:10Z","durationSeconds":4,"deviceLabel":null,"unknown":[1]})",
    };
    m_server.reply(
        QStringLiteral("GET"), kCollection, FakeReply::json(200, listJson({ records[0], records[1], records[2] })));
    runTask(m_service->fetchAll());
    ASSERT_EQ(m_history->items().size(), 3);
    const Item a = *itemWithText(QStringLiteral("no favourite key"));
    EXPECT_FALSE(a.favorite);
    EXPECT_EQ(a.durationSeconds, 1.25);
    EXPECT_EQ(a.createdAt, at(30));
    EXPECT_FALSE(a.deviceLabel.has_value());
    const Item b = *itemWithText(QStringLiteral("starred"));
    EXPECT_TRUE(b.favorite);
    EXPECT_EQ(b.deviceLabel, QStringLiteral("Phone"));
    // The +02:00 offset is honoured when parsing: 20 − 7200 = −7180.
    EXPECT_EQ(b.createdAt, at(-7180));
    // An explicit null deviceLabel maps to no label, just like a missing key, and unknown fields
    // are ignored.
    EXPECT_FALSE(itemWithText(QStringLiteral("null label"))->deviceLabel.has_value());
}

TEST_F(DictationSyncServiceTest, AFailedFetchChangesNothing)
{
    const QDateTime earlier = at(-3600);
    m_defaults.setValue(DictationSyncService::lastFetchAtKey, earlier);
    // The service is rebuilt so that it reads the stored lastFetchAt at construction. The check
    // shows it is loaded from defaults.
    m_service = makeService(m_server.baseUrl());
    ASSERT_EQ(m_service->lastFetchAt(), earlier);
    const Item linked = addLocal(QStringLiteral("linked"), 5000, QStringLiteral("gone"));
    addLocal(QStringLiteral("unsynced"), 10);

    struct Row {
        FakeReply reply;
        QString log;
    };
    // In each failing reply after the 500, the first record is valid. The fetch is all-or-nothing,
    // so one bad record discards the whole reply instead of merging part of it.
    const QList<Row> rows = {
        { FakeReply::json(500, {}),
            QStringLiteral("warn Dictation fetchAll: server returned HTTP 500 — fetch aborted.") },
        { FakeReply::json(200,
              listJson({ recordJson("ok", "fine", 1),
                  R"({"id":"f","transcript":"t","createdAt":"2024-05-01T12:00:00.123Z","durationSeconds":1})" })),
            QStringLiteral("warn Dictation fetch failed.") },
        // A date the history file could not hold: merging it would make the whole file unreadable.
        { FakeReply::json(200,
              listJson({ recordJson("ok", "fine", 1),
                  R"({"id":"y","transcript":"t","createdAt":"9999-12-31T23:59:59-01:00","durationSeconds":1})" })),
            QStringLiteral("warn Dictation fetch failed.") },
        { FakeReply::json(200, R"({"records":[]})"), QStringLiteral("warn Dictation fetch failed.") },
        { FakeReply::json(200, "not json"), QStringLiteral("warn Dictation fetch failed.") },
        { dropped(), QStringLiteral("warn Dictation fetch failed.") },
    };
    const QList<Item> before = m_history->items().toList();
    for (const Row &row : rows) {
        m_server.reply(QStringLiteral("GET"), kCollection, row.reply);
        runTask(m_service->fetchAll());
        EXPECT_EQ(syncLog().last(), row.log);
        // A failed fetch neither merges nor prunes. The linked item stays, even though no reply
        // listed its record.
        EXPECT_EQ(m_history->items(), before) << row.log.toStdString();
        EXPECT_EQ(m_service->lastFetchAt(), earlier);
        EXPECT_FALSE(m_service->isFetching());
    }
    EXPECT_TRUE(m_events.isEmpty());
    // Every request recorded is one list GET per row. The unsynced item is never posted, because
    // backfill runs only after a successful fetch.
    EXPECT_TRUE(m_server.requestsTo(kCollection).size() == rows.size()) << "no backfill after a failed fetch";

    // A value under the key that is not a date is ignored.
    m_defaults.setValue(DictationSyncService::lastFetchAtKey, QStringLiteral("2024-05-01T12:00:00Z"));
    // Only a stored date value is read back. A string, even one in ISO form, gives no lastFetchAt.
    EXPECT_FALSE(makeService(m_server.baseUrl())->lastFetchAt().has_value());
}

// --- Backfill -----------------------------------------------------------------------------------

TEST_F(DictationSyncServiceTest, BackfillPostsEachUnsyncedItemOnceInOrderAndSkipsFailedRows)
{
    m_server.reply(QStringLiteral("GET"), kCollection, FakeReply::json(200, listJson({})));
    m_server.replySequence(QStringLiteral("POST"), kCollection,
        { FakeReply::json(201, R"({"id":"b1"})"), FakeReply::json(500, {}), FakeReply::json(201, R"({"id":"b3"})") });
    Item third = makeItem(QStringLiteral("third"), 100);
    third.deviceLabel = QStringLiteral("Old Laptop");
    m_history->insert(third);
    const Item second = addLocal(QStringLiteral("second"), 200);
    addLocal(QStringLiteral("linked already"), 250, QStringLiteral("r0"));
    Item first = makeItem(QStringLiteral("first"), 300);
    first.deviceLabel = QStringLiteral("Mine");
    m_history->insert(first);

    runTask(m_service->fetchAll());

    // mid(1) skips the list GET, leaving only the backfill POSTs in the order they were sent.
    const auto posts = m_server.requestsTo(kCollection).mid(1);
    ASSERT_EQ(posts.size(), 3);
    const auto body = [&](int i) { return QJsonDocument::fromJson(posts[i].body).object(); };
    // Backfill posts newest first: first at 300, second at 200, third at 100. The already-linked
    // item at 250 is skipped. Each body uses the item's own creation time.
    EXPECT_EQ(body(0).value("transcript").toString(), QStringLiteral("first"));
    EXPECT_EQ(body(0).value("createdAt").toString(), quorvane::platform::IsoJson::formatDate(at(300)));
    EXPECT_EQ(body(0).value("deviceLabel").toString(), QStringLiteral("Mine"));
    // An item without a deviceLabel is sent with the history's default label.
    EXPECT_EQ(body(1).value("deviceLabel").toString(), TranscriptHistory::defaultDeviceLabel());
    EXPECT_EQ(body(2).value("transcript").toString(), QStringLiteral("third"));

    EXPECT_EQ(itemWithText(QStringLiteral("first"))->remoteID, QStringLiteral("b1"));
    // The 500 reply for the second item leaves it unlinked, and backfill carries on to the third
    // item instead of stopping.
    EXPECT_FALSE(itemWithText(QStringLiteral("second"))->remoteID.has_value());
    EXPECT_EQ(itemWithText(QStringLiteral("third"))->remoteID, QStringLiteral("b3"));
    ASSERT_EQ(syncLog().size(), 1);
    EXPECT_TRUE(syncLog()[0].startsWith(QStringLiteral("warn Dictation backfill: server returned HTTP 500 for item ")));
    EXPECT_TRUE(syncLog()[0].endsWith(QStringLiteral(" — skipping row.")));
    // The flag is set even though one row failed. The failed item is not retried by later fetches.
    EXPECT_TRUE(m_defaults.boolValue(DictationSyncService::didBackfillKey));
    EXPECT_EQ(eventNames(), (QStringList { "sync_fetch_completed", "sync_backfill_completed" }));
    // The count is the number of items attempted (3), including the failed one.
    EXPECT_EQ(event(QStringLiteral("sync_backfill_completed"))->value(QStringLiteral("items")), QVariant(3));

    // Once per installation.
    m_server.clearRequests();
    runTask(m_service->fetchAll());
    // With the flag set, the next fetch sends only the list GET.
    EXPECT_EQ(m_server.requestsTo(kCollection).size(), 1);
}

TEST_F(DictationSyncServiceTest, BackfillStopsWithoutItsFlagWhenTheSessionEnds)
{
    m_server.reply(QStringLiteral("GET"), kCollection, FakeReply::json(200, listJson({})));
    // Signing out from inside the first POST's handler means the session has ended by the time
    // backfill asks for headers for the next row.
    m_server.on(QStringLiteral("POST"), kCollection, [this](const RecordedRequest &) {
        m_signedOut = true;
        return FakeReply::json(201, R"({"id":"b1"})");
    });
    addLocal(QStringLiteral("b"), 100);
    addLocal(QStringLiteral("a"), 200);
    runTask(m_service->fetchAll());
    // Only the newest item, "a", is posted. The next request cannot be built without headers, so
    // the loop stops there.
    EXPECT_EQ(m_server.requestsTo(kCollection).size(), 2); // the list and one row
    EXPECT_EQ(itemWithText(QStringLiteral("a"))->remoteID, QStringLiteral("b1"));
    // The flag is left unset, so the backfill runs again after the next sign-in. No backfill event
    // is tracked either.
    EXPECT_FALSE(m_defaults.contains(DictationSyncService::didBackfillKey));
    EXPECT_EQ(eventNames(), QStringList { QStringLiteral("sync_fetch_completed") });
    EXPECT_FALSE(m_service->isFetching());
}

TEST_F(DictationSyncServiceTest, EmptyHistoryMarksTheBackfillDoneWithoutAnEvent)
{
    m_server.reply(QStringLiteral("GET"), kCollection, FakeReply::json(200, listJson({})));
    // With nothing to upload, the backfill is marked done at once, but no sync_backfill_completed
    // event is tracked for zero items.
    runTask(m_service->fetchAll());
    EXPECT_TRUE(m_defaults.boolValue(DictationSyncService::didBackfillKey));
    EXPECT_EQ(eventNames(), QStringList { QStringLiteral("sync_fetch_completed") });
}

// --- Overlap ------------------------------------------------------------------------------------

TEST_F(DictationSyncServiceTest, OverlappingFetchesAndAPushUploadEachItemOnce)
{
    FakeReply slowList
        = FakeReply::json(200, listJson({ recordJson(QStringLiteral("old"), QStringLiteral("from elsewhere"), 50) }));
    // The delay keeps the list request in flight while the second fetch and the push are started.
    slowList.delay = std::chrono::milliseconds(300);
    m_server.reply(QStringLiteral("GET"), kCollection, slowList);
    // Atomic because the handler can run concurrently for overlapping POSTs. Each reply gets a
    // distinct id.
    std::atomic<int> next = 0;
    m_server.on(QStringLiteral("POST"), kCollection, [&next](const RecordedRequest &) {
        return FakeReply::json(201, QStringLiteral(R"({"id":"p%1"})").arg(++next).toUtf8());
    });
    addLocal(QStringLiteral("unsynced 1"), 100);
    addLocal(QStringLiteral("unsynced 2"), 200);

    auto first = m_service->fetchAll();
    EXPECT_TRUE(m_service->isFetching());
    // Started while the first fetch is in flight; it must not cause a second list request or a
    // second backfill.
    auto second = m_service->fetchAll();
    // A new dictation is saved and pushed while the list request is in flight.
    const Item fresh = addLocal(QStringLiteral("fresh"), 10000);
    // The fresh item is pushed while the list request is still in flight, so it must not be
    // uploaded again by the backfill that follows.
    auto push = m_service->push(fresh.id, fresh.text, 2.0, QStringLiteral("Desk"));
    runTask(std::move(push));
    runTask(std::move(second));
    runTask(std::move(first));

    // One GET and one POST per item (4 in all) shows that no item was uploaded twice.
    EXPECT_EQ(m_server.requestsTo(kCollection).count(), 4); // one list request and three rows
    QStringList posted;
    for (const auto &request : m_server.requestsTo(kCollection)) {
        if (request.method == QStringLiteral("POST"))
            posted.append(QJsonDocument::fromJson(request.body).object().value("transcript").toString());
    }
    posted.sort();
    EXPECT_EQ(posted, (QStringList { "fresh", "unsynced 1", "unsynced 2" }));
    // The list reply was older than the pushed record: its prune must not drop it.
    ASSERT_TRUE(itemWithText(QStringLiteral("fresh")).has_value());
    EXPECT_TRUE(itemWithText(QStringLiteral("fresh"))->remoteID.has_value());
    EXPECT_TRUE(itemWithText(QStringLiteral("from elsewhere")).has_value());
    EXPECT_FALSE(m_service->isFetching());
}

TEST_F(DictationSyncServiceTest, BackfillSkipsAnItemWhosePushIsStillInFlight)
{
    m_server.reply(QStringLiteral("GET"), kCollection, FakeReply::json(200, listJson({})));
    std::atomic<int> next = 0;
    m_server.on(QStringLiteral("POST"), kCollection, [&next](const RecordedRequest &request) {
        FakeReply reply = FakeReply::json(201, QStringLiteral(R"({"id":"p%1"})").arg(++next).toUtf8());
        if (request.body.contains("slow"))
            reply.delay = std::chrono::milliseconds(300);
        return reply;
    });
    addLocal(QStringLiteral("older"), 100);
    const Item slow = addLocal(QStringLiteral("slow"), 200);

    // The push of "slow" is started first and held open by its 300 ms delay, so backfill sees an
    // item with no remoteID whose upload is already under way.
    auto push = m_service->push(slow.id, slow.text, 2.0, QStringLiteral("Desk"));
    runTask(m_service->fetchAll());
    runTask(std::move(push));

    QStringList posted;
    for (const auto &request : m_server.requestsTo(kCollection)) {
        if (request.method == QStringLiteral("POST"))
            posted.append(QJsonDocument::fromJson(request.body).object().value("transcript").toString());
    }
    posted.sort();
    // Each item is posted exactly once. Backfill skips "slow" and posts only "older".
    EXPECT_EQ(posted, (QStringList { "older", "slow" }));
    EXPECT_TRUE(itemWithText(QStringLiteral("slow"))->remoteID.has_value());
    // The completed event still counts both unsynced items, though only one of the POSTs came from
    // the backfill itself.
    EXPECT_EQ(event(QStringLiteral("sync_backfill_completed"))->value(QStringLiteral("items")), QVariant(2));
}

} // namespace

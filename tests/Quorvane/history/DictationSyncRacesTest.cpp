// Deletes and favourites that race with pushes, the backfill and fetches, against a stateful
// loopback product API: whatever the order of the replies, the history and the server end in the
// state of the user's last action.
#include "Quorvane/history/DictationSyncService.h"

#include "tests/Quorvane/history/FakeDictationApi.h"
#include "tests/Quorvane/history/HistoryTestSupport.h"
#include "tests/Quorvane/history/SignedInSync.h"
#include "tests/support/RunTask.h"
#include "tests/support/TempDir.h"

#include "platform/linux/CurlHttpTransport.h"

#include <gtest/gtest.h>

#include <QFileInfo>

using quorvane::DictationSyncService;
using quorvane::TranscriptHistory;
using namespace quorvane::test;
using Item = TranscriptHistory::Item;

namespace {

// Method names used to hold, release, script and count the fake API's requests by kind.
const QString kGet = QStringLiteral("GET");
const QString kPost = QStringLiteral("POST");
const QString kDelete = QStringLiteral("DELETE");
const QString kPatch = QStringLiteral("PATCH");

// Each test pairs a history in a temporary folder with a signed-in sync service that talks to the
// loopback FakeDictationApi over real curl transport, so requests really travel and the fake can
// hold one mid-flight.
class DictationSyncRacesTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // Built before the sync service, which is constructed over it.
        m_history = std::make_unique<TranscriptHistory>(m_defaults, m_time, path());
        m_sync = signedInSync(*m_history, m_network, m_defaults, m_time, m_api.baseUrl());
    }

    /// A record on the server and its linked local copy.
    Item synced(const QString &text, bool favorite = false)
    {
        // The server record is created first so its id becomes the local item's remoteID, which
        // makes the two linked.
        const QString id = m_api.addRecord(text, at(0), favorite);
        Item item = makeItem(text, 0, 2.0, id);
        item.favorite = favorite;
        m_history->insert(item);
        return item;
    }
    // A local item with no remoteID, so a push or the backfill has to create its record.
    Item unsynced(const QString &text)
    {
        Item item = makeItem(text, 0);
        m_history->insert(item);
        return item;
    }
    // Linear search by local id; nullopt once the item has been removed from the history.
    [[nodiscard]] std::optional<Item> find(const QUuid &id) const
    {
        for (const Item &item : m_history->items()) {
            if (item.id == id)
                return item;
        }
        return std::nullopt;
    }
    [[nodiscard]] QStringList texts() const
    {
        QStringList out;
        for (const Item &item : m_history->items())
            out.append(item.text);
        return out;
    }
    // The arrival count is cumulative across the test, so callers pass the count read before their
    // request plus one; a timeout fails with the method name.
    void waitForArrival(const QString &method, int count)
    {
        ASSERT_TRUE(waitUntil([&]() { return m_api.arrived(method) >= count; })) << method.toStdString();
    }

    FakeDictationApi m_api;
    quorvane::platform::CurlHttpTransport m_network;
    quorvane::platform::InMemoryDefaults m_defaults;
    quorvane::platform::FakeTime m_time;
    CapturedLog m_log;
    std::unique_ptr<TranscriptHistory> m_history;
    std::unique_ptr<DictationSyncService> m_sync;
};

TEST_F(DictationSyncRacesTest, AnItemDeletedWhileItsRecordIsBeingCreatedStaysDeleted)
{
    // Both rounds share one fixture, so each round clears the history and reads arrival counts
    // afresh.
    for (const bool fetchInBetween : { false, true }) {
        m_history->clear();
        // Holding the create keeps its reply out while the local delete below takes place.
        m_api.hold(kPost);
        const Item item = unsynced(QStringLiteral("deleted in flight"));
        const int posted = m_api.arrived(kPost);
        auto push = m_sync->push(item.id, item.text, 2.0, QStringLiteral("Desk"));
        waitForArrival(kPost, posted + 1);
        m_history->remove(item);
        // A fetch while the create reply is out merges the new record as an item of its own.
        if (fetchInBetween) {
            runTask(m_sync->fetchAll());
            ASSERT_EQ(texts(), QStringList { item.text });
        }
        m_api.release(kPost);
        runTask(std::move(push));

        // The service has to delete the record it has just created; that happens after the push
        // returns, so it is polled.
        EXPECT_TRUE(waitUntil([&]() { return m_api.recordCount() == 0; })) << "fetch in between: " << fetchInBetween;
        EXPECT_TRUE(m_history->items().isEmpty()) << fetchInBetween;
        // A final fetch shows the server no longer lists it, so nothing is merged back.
        runTask(m_sync->fetchAll());
        EXPECT_TRUE(m_history->items().isEmpty()) << fetchInBetween;
    }
}

TEST_F(DictationSyncRacesTest, AFetchLeavesOutRecordsDeletedWhileItsListWasOnTheWay)
{
    struct Row {
        const char *name;
        bool holdDelete; // the delete is still in flight when the list arrives
        int deleteStatus; // 0: the server deletes the record
        bool comesBack;
        bool atServer; // the record is still there in the end
    };
    const Row rows[] = {
        { "delete still in flight", true, 0, false, false },
        { "delete answered before the list", false, 0, false, false },
        // Kept for the next sync of its account, hidden until then.
        { "delete refused for a while", false, 503, false, true },
        { "delete refused", false, 403, true, true },
    };
    for (const Row &row : rows) {
        m_history->clear();
        m_api.clearRecords();
        const Item item = synced(QStringLiteral("gone"));
        // The list request is held so that the delete happens while the fetched list is still on
        // its way.
        m_api.hold(kGet);
        const int listed = m_api.arrived(kGet);
        const int deleted = m_api.arrived(kDelete);
        auto fetch = m_sync->fetchAll();
        waitForArrival(kGet, listed + 1);

        if (row.holdDelete)
            m_api.hold(kDelete);
        // Sets the status the next DELETE answers with; for example 403 in the last row leaves the
        // record on the server and lets it come back.
        m_api.script(kDelete, { row.deleteStatus });
        auto remove = m_sync->deleteRemote(*item.remoteID);
        m_history->remove(item);
        if (row.holdDelete)
            waitForArrival(kDelete, deleted + 1);
        else
            runTask(std::move(remove));
        m_api.release(kGet);
        runTask(std::move(fetch));
        EXPECT_EQ(texts(), row.comesBack ? QStringList { QStringLiteral("gone") } : QStringList {}) << row.name;

        m_api.release(kDelete);
        if (row.holdDelete)
            runTask(std::move(remove));
        // A second fetch after the delete has settled must agree with the first.
        runTask(m_sync->fetchAll());
        EXPECT_EQ(texts(), row.comesBack ? QStringList { QStringLiteral("gone") } : QStringList {}) << row.name;
        EXPECT_EQ(m_api.record(*item.remoteID).has_value(), row.atServer) << row.name;
    }
}

TEST_F(DictationSyncRacesTest, AFavouriteSetBeforeTheItemIsSyncedReachesTheServer)
{
    enum class Road {
        Backfill,
        Push,
        // A list read after the record was created but before the favourite reached it comes
        // back while the favourite request is still out, or after it was accepted.
        ListReturnsWhileFavouriteIsOut,
        ListReturnsAfterFavouriteWasAccepted,
    };
    for (const Road road : { Road::Backfill, Road::Push, Road::ListReturnsWhileFavouriteIsOut,
             Road::ListReturnsAfterFavouriteWasAccepted }) {
        m_history->clear();
        m_api.clearRecords();
        const Item item = unsynced(QStringLiteral("starred early"));
        // The star is set while the item has no remoteID, so no server record can receive it yet.
        runTask(m_sync->changeFavorite(item.id, true));
        ASSERT_TRUE(find(item.id)->favorite);

        if (road == Road::Backfill) {
            // Clearing the backfill flag makes this fetchAll run the backfill, which uploads the
            // starred item.
            m_defaults.setValue(DictationSyncService::didBackfillKey, false);
            runTask(m_sync->fetchAll());
        } else if (road == Road::Push) {
            runTask(m_sync->push(item.id, item.text, 2.0, QStringLiteral("Desk")));
        } else {
            const int posted = m_api.arrived(kPost);
            const int listed = m_api.arrived(kGet);
            const int patched = m_api.arrived(kPatch);
            m_api.hold(kPost);
            auto push = m_sync->push(item.id, item.text, 2.0, QStringLiteral("Desk"));
            waitForArrival(kPost, posted + 1);
            m_api.hold(kGet);
            auto fetch = m_sync->fetchAll();
            waitForArrival(kGet, listed + 1); // the list holds the new record, not starred
            const bool out = road == Road::ListReturnsWhileFavouriteIsOut;
            // Holding PATCH keeps the favourite request out while the stale list lands.
            if (out)
                m_api.hold(kPatch);
            m_api.release(kPost);
            if (out)
                waitForArrival(kPatch, patched + 1);
            else
                runTask(std::move(push));
            m_api.release(kGet);
            runTask(std::move(fetch));
            EXPECT_TRUE(find(item.id)->favorite) << "the list's copy did not clear the star, road " << int(road);
            m_api.release(kPatch);
            if (out)
                runTask(std::move(push));
        }

        const auto linked = find(item.id);
        ASSERT_TRUE(linked && linked->remoteID) << int(road);
        // Whatever the road, the server's record ends up starred.
        EXPECT_TRUE(m_api.record(*linked->remoteID)->favorite) << int(road);
        runTask(m_sync->fetchAll());
        EXPECT_TRUE(find(item.id)->favorite) << int(road);
    }
}

TEST_F(DictationSyncRacesTest, TheNewestFavouritePressDecides)
{
    struct Row {
        const char *name;
        std::deque<int> statuses; // of the three requests, in order; 0 is accepted
        bool expected; // on the server and here
    };
    const Row rows[] = {
        // A stale refusal may not undo the presses after it.
        { "first refused", { 500, 0, 0 }, true },
        // The last press is refused: back to what the server took last, not to the value
        // before that press.
        { "first accepted, then refused", { 0, 500, 500 }, true },
        { "all refused", { 500, 500, 500 }, false },
    };
    for (const Row &row : rows) {
        m_history->clear();
        const Item item = synced(QStringLiteral("star"));
        // Held so that all three presses are queued before any answer comes back.
        m_api.hold(kPatch);
        m_api.script(kPatch, row.statuses);
        const int before = m_api.arrived(kPatch);
        // Presses true, false, true: the newest wanted value is true. In the second row only the
        // first true is accepted, so both server and history end at true.
        std::vector<QCoro::Task<>> presses;
        for (const bool value : { true, false, true })
            presses.push_back(m_sync->changeFavorite(item.id, value));
        // The local value follows the last press at once, before any answer.
        EXPECT_TRUE(find(item.id)->favorite);
        waitForArrival(kPatch, before + 1);
        m_api.release(kPatch);
        for (auto &press : presses)
            runTask(std::move(press));

        // All three presses reach the server; none is merged or dropped.
        EXPECT_EQ(m_api.arrived(kPatch), before + 3) << row.name;
        EXPECT_EQ(m_api.record(*item.remoteID)->favorite, row.expected) << row.name;
        EXPECT_EQ(find(item.id)->favorite, row.expected) << row.name;
    }
}

TEST_F(DictationSyncRacesTest, ManyDeletesGoOutAFewAtATimeAndStayDeleted)
{
    QStringList ids;
    for (int i = 0; i < 10; ++i)
        ids.append(*synced(QStringLiteral("item %1").arg(i)).remoteID);
    m_api.hold(kDelete);
    m_history->clear();
    m_sync->deleteRemoteAll(ids);
    // Right after the call only maxConcurrentDeletes requests are sending while all ten are still
    // pending.
    EXPECT_EQ(m_sync->remoteDeletesSending(), DictationSyncService::maxConcurrentDeletes);
    EXPECT_EQ(m_sync->pendingRemoteDeletes(), 10);

    // Records still waiting for their delete stay out of a fetch.
    waitForArrival(kDelete, DictationSyncService::maxConcurrentDeletes);
    runTask(m_sync->fetchAll());
    EXPECT_TRUE(m_history->items().isEmpty());

    m_api.release(kDelete);
    EXPECT_TRUE(waitUntil([&]() { return m_sync->pendingRemoteDeletes() == 0; }));
    EXPECT_EQ(m_api.recordCount(), 0);
    EXPECT_EQ(m_api.arrived(kDelete), 10);
    // The fake saw no more deletes at once than the limit allows.
    EXPECT_LE(m_api.maxConcurrent(kDelete), DictationSyncService::maxConcurrentDeletes);
}

TEST_F(DictationSyncRacesTest, AnswersOnTheirWayWhenTheLocalDataIsClearedBringNothingBack)
{
    const Item old = synced(QStringLiteral("before the reset"));
    runTask(m_sync->fetchAll());
    ASSERT_TRUE(m_sync->lastFetchAt().has_value());
    // A delete the server did not take waits in the file beside the history.
    m_api.script(kDelete, { 401 });
    runTask(m_sync->deleteRemote(*old.remoteID));
    ASSERT_EQ(m_sync->rememberedDeletes().contents().deletes.size(), 1);

    const Item pushed = unsynced(QStringLiteral("pushed before the reset"));
    m_api.hold(kGet);
    m_api.hold(kPost);
    auto fetch = m_sync->fetchAll();
    auto push = m_sync->push(pushed.id, pushed.text, 2.0, QStringLiteral("Desk"));
    // Two GETs: the fetchAll above sent the first, so this waits for the held one.
    waitForArrival(kGet, 2);
    waitForArrival(kPost, 1);

    // What the reset does.
    m_sync->forgetLocalData();
    m_history->eraseAll();
    m_api.release(kGet);
    m_api.release(kPost);
    runTask(std::move(fetch));
    runTask(std::move(push));

    EXPECT_TRUE(m_history->items().isEmpty());
    EXPECT_FALSE(m_sync->isFetching());
    EXPECT_FALSE(m_sync->lastFetchAt().has_value());
    EXPECT_FALSE(m_defaults.contains(DictationSyncService::lastFetchAtKey));
    EXPECT_FALSE(m_defaults.contains(DictationSyncService::didBackfillKey));
    EXPECT_TRUE(m_sync->rememberedDeletes().contents().deletes.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(m_sync->rememberedDeletes().filePath()));
    // Only the single refused delete ever went out.
    EXPECT_EQ(m_api.arrived(kDelete), 1) << "the record created meanwhile is not deleted on the old account's behalf";
}

} // namespace

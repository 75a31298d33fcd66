// Deletes remembered beside the history until the service has taken them (not sendable when the
// user made them, on their way, not answered): kept out of every fetch, and sent once their
// account may sync again, also after a restart, to that account only.
#include "Quorvane/history/DictationSyncService.h"

#include "platform/linux/CurlHttpTransport.h"
#include "tests/Quorvane/history/HistoryTestSupport.h"
#include "tests/support/FakeHttpTransport.h"
#include "tests/support/FakeProductApi.h"
#include "tests/support/RunTask.h"
#include "tests/support/TempDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using quorvane::AuthorizationHeaders;
using quorvane::DictationSyncService;
using quorvane::TranscriptHistory;
using namespace quorvane::test;
using Item = TranscriptHistory::Item;

namespace {

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

const QString kA = QStringLiteral("acct-A");
const QString kB = QStringLiteral("acct-B");

AuthorizationHeaders headersFor(const QString &account)
{
    return { { QStringLiteral("Authorization"), QStringLiteral("Bearer tas_") + account },
        { QStringLiteral("X-Trelvo-Account-Id"), account },
        { QStringLiteral("X-Trelvo-App"), QStringLiteral("quorvane") },
        { QStringLiteral("X-Trelvo-Platform"), QStringLiteral("macos") } };
}

/// The history and its sync client over one folder, signed in as `account` (none: signed out).
class SyncOverFolder : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        m_defaults.setValue(DictationSyncService::didBackfillKey, true);
        start();
    }

    /// Builds the history and the sync client afresh over the same folder and settings, as a
    /// restart of the app does.
    void start()
    {
        m_sync.reset();
        m_history.reset();
        m_history = std::make_unique<TranscriptHistory>(m_defaults, m_time, path());
        DictationSyncService::Dependencies deps;
        deps.history = m_history.get();
        deps.authorizationHeaders = [this]() { return m_account ? headersFor(*m_account) : AuthorizationHeaders {}; };
        deps.network = network();
        deps.defaults = &m_defaults;
        deps.clock = &m_time;
        deps.productApi = base();
        deps.track = [](const QString &, const QVariantMap &) {};
        m_sync = std::make_unique<DictationSyncService>(std::move(deps));
    }

    [[nodiscard]] virtual quorvane::platform::HttpTransport *network() = 0;
    [[nodiscard]] virtual QUrl base() const = 0;

    /// What the History pane's delete does.
    void deleteItem(const Item &item)
    {
        if (item.remoteID)
            (void)m_sync->deleteRemote(*item.remoteID);
        m_history->remove(item);
    }
    /// What the History pane's "Clear all" does.
    void clearAll()
    {
        QStringList remoteIDs;
        for (const Item &item : m_history->items()) {
            if (item.remoteID)
                remoteIDs.append(*item.remoteID);
        }
        m_sync->deleteRemoteAll(remoteIDs);
        m_history->clear();
    }
    /// A fetch and the deletes it sends.
    void fetch()
    {
        runTask(m_sync->fetchAll());
        ASSERT_TRUE(waitUntil([&]() { return m_sync->pendingRemoteDeletes() == 0; }));
    }
    [[nodiscard]] QStringList remoteIDs() const
    {
        QStringList ids;
        for (const Item &item : m_history->items())
            ids.append(item.remoteID.value_or(QString()));
        ids.sort();
        return ids;
    }
    [[nodiscard]] QStringList remembered() const
    {
        QStringList ids;
        for (const auto &entry : m_sync->rememberedDeletes().contents().deletes)
            ids.append(entry.remoteID);
        ids.sort();
        return ids;
    }

    quorvane::platform::InMemoryDefaults m_defaults;
    quorvane::platform::FakeTime m_time;
    CapturedLog m_log;
    std::optional<QString> m_account = kA;
    std::unique_ptr<TranscriptHistory> m_history;
    std::unique_ptr<DictationSyncService> m_sync;
};

// --- Against the loopback product API -----------------------------------------------------------

class RememberedDeletesTest : public SyncOverFolder
{
protected:
    void SetUp() override
    {
        m_api.acceptSession(QStringLiteral("tas_") + kA, kA);
        m_api.acceptSession(QStringLiteral("tas_") + kB, kB);
        SyncOverFolder::SetUp();
    }
    quorvane::platform::HttpTransport *network() override { return &m_network; }
    [[nodiscard]] QUrl base() const override { return m_api.baseUrl(); }

    /// Records of `account` at the server, fetched into the history.
    void seed(const QString &account, const QStringList &texts)
    {
        for (const QString &text : texts) {
            FakeProductApi::Record record;
            record.transcript = text;
            record.durationSeconds = 2.0;
            record.createdAt = QStringLiteral("2024-05-01T12:00:00Z");
            m_api.addRecord(account, record);
        }
        fetch();
    }
    [[nodiscard]] QStringList serverIDs(const QString &account) const
    {
        QStringList ids;
        for (const auto &record : m_api.records(account))
            ids.append(record.id);
        ids.sort();
        return ids;
    }
    [[nodiscard]] int deletesSent() const { return requestsOf("DELETE").size(); }
    /// The requests of `method`, each as "account target".
    [[nodiscard]] QStringList requestsOf(const QByteArray &method) const
    {
        QStringList found;
        for (const auto &request : m_api.requests()) {
            if (request.method == method)
                found.append(QString::fromUtf8(request.header("X-Trelvo-Account-Id") + ' ' + request.target));
        }
        return found;
    }
    /// Since `before`, one delete went out, of `remoteID` to `account` and no other; the record is
    /// gone there and here, and no delete is left to send.
    void expectDeletedAt(const QString &account, const QString &remoteID, const QStringList &before) const
    {
        EXPECT_EQ(requestsOf("DELETE"),
            before + QStringList { account + QStringLiteral(" /api/quorvane/dictations/") + remoteID });
        EXPECT_FALSE(serverIDs(account).contains(remoteID));
        EXPECT_FALSE(remoteIDs().contains(remoteID));
        EXPECT_TRUE(remembered().isEmpty());
    }
    [[nodiscard]] Item itemWith(const QString &text) const
    {
        const auto &items = m_history->items();
        const auto found
            = std::find_if(items.begin(), items.end(), [&](const Item &item) { return item.text == text; });
        EXPECT_NE(found, items.end()) << qPrintable(text);
        return found == items.end() ? Item {} : *found;
    }

    FakeProductApi m_api;
    quorvane::platform::CurlHttpTransport m_network;
};

TEST_F(RememberedDeletesTest, ClearAllWhileSavingIsOffStaysClearedOnceSavingIsBackHereAndAtTheServer)
{
    for (const bool restart : { false, true }) {
        SCOPED_TRACE(restart ? "with a restart in between" : "in one run");
        seed(kA, { QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three") });
        ASSERT_EQ(m_history->items().size(), 3);
        const QStringList ids = serverIDs(kA);
        const int sentBefore = deletesSent();

        m_history->setSavingEnabled(false);
        clearAll();
        EXPECT_TRUE(m_history->items().isEmpty());
        EXPECT_EQ(remembered(), ids);
        if (restart)
            start();
        EXPECT_EQ(remembered(), ids);
        EXPECT_EQ(deletesSent(), sentBefore) << "nothing may go while saving is off";

        m_history->setSavingEnabled(true);
        fetch();
        EXPECT_TRUE(m_history->items().isEmpty());
        EXPECT_TRUE(serverIDs(kA).isEmpty());
        EXPECT_EQ(deletesSent(), sentBefore + 3);
        EXPECT_TRUE(remembered().isEmpty());

        // Once settled nothing is sent again, and nothing comes back.
        start();
        fetch();
        EXPECT_TRUE(m_history->items().isEmpty());
        EXPECT_EQ(deletesSent(), sentBefore + 3);
    }
}

TEST_F(RememberedDeletesTest, ADeleteMadeWhileSignedOutIsSentWhenItsOwnAccountSignsInAgain)
{
    seed(kA, { QStringLiteral("keep"), QStringLiteral("delete me") });
    const Item doomed = *std::find_if(m_history->items().begin(), m_history->items().end(),
        [](const Item &item) { return item.text == QStringLiteral("delete me"); });
    const QString doomedID = *doomed.remoteID;

    m_account.reset();
    deleteItem(doomed);
    // A restart while signed out still knows whose record it was.
    start();
    EXPECT_EQ(remembered(), QStringList { doomedID });

    // Another account signing in neither receives the delete nor drops it.
    m_account = kB;
    fetch();
    EXPECT_EQ(deletesSent(), 0);
    EXPECT_EQ(remembered(), QStringList { doomedID });

    m_account = kA;
    fetch();
    EXPECT_EQ(deletesSent(), 1);
    EXPECT_EQ(serverIDs(kA).size(), 1);
    EXPECT_FALSE(serverIDs(kA).contains(doomedID));
    EXPECT_FALSE(remoteIDs().contains(doomedID));
    EXPECT_TRUE(remembered().isEmpty());
}

// The app ended after a delete was remembered and before history.json dropped the dictation (the
// two files are written one after the other): the next start does not show it again.
TEST_F(RememberedDeletesTest, ADictationWhoseDeleteIsRememberedIsNotShownAgainAfterAStart)
{
    seed(kA, { QStringLiteral("keep"), QStringLiteral("deleted just before the end") });
    const QString doomedID = *itemWith(QStringLiteral("deleted just before the end")).remoteID;
    const QString keptID = *itemWith(QStringLiteral("keep")).remoteID;
    m_sync.reset();
    quorvane::PendingRemoteDeletes(path()).add({ doomedID }, kA);
    ASSERT_EQ(m_history->items().size(), 2);

    start();
    EXPECT_EQ(remoteIDs(), QStringList { keptID });
    m_history->flush();
    const auto stored = TranscriptHistory::decode(readAll(m_history->fileURL()));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->size(), 1);

    fetch();
    EXPECT_EQ(remoteIDs(), QStringList { keptID });
    EXPECT_EQ(serverIDs(kA), QStringList { keptID });
    EXPECT_TRUE(remembered().isEmpty());
}

// A hand-edited or foreign file may name the account "": no account has that name, so the delete
// counts as one made with no account known, and the record's owner decides where it goes.
TEST_F(RememberedDeletesTest, ADeleteRememberedUnderAnEmptyAccountReachesTheRecordsOwner)
{
    for (const QString &owner : { kA, kB }) {
        SCOPED_TRACE(owner == kA ? "the owner is signed in" : "another account is signed in first");
        m_account = owner;
        const QString text = QStringLiteral("hand-edited, ") + owner;
        seed(owner, { text });
        const QString doomedID = *itemWith(text).remoteID;
        const QStringList deletesBefore = requestsOf("DELETE");
        m_sync.reset();
        ASSERT_TRUE(writeAll(filePath(quorvane::PendingRemoteDeletes::fileName),
            R"({"deletes":[{"account":"","remoteID":")" + doomedID.toUtf8() + R"("}],"historyAccount":""})"));

        m_account = kA;
        start();
        EXPECT_FALSE(remoteIDs().contains(doomedID));
        EXPECT_EQ(m_sync->rememberedDeletes().contents(),
            (quorvane::PendingRemoteDeletes::Contents { std::nullopt, { { doomedID, std::nullopt } } }));
        fetch();
        if (owner != kA) {
            // However often the signed-in account syncs: its fetches leave the owner known.
            fetch();
            EXPECT_EQ(requestsOf("DELETE"), deletesBefore) << "never sent under the signed-in account";
            EXPECT_EQ(remembered(), QStringList { doomedID });
            m_account = owner;
            fetch();
        }
        expectDeletedAt(owner, doomedID, deletesBefore);
    }
}

TEST_F(RememberedDeletesTest, TurningSavingBackOnSendsTheWaitingDeletesWithoutWaitingForAFetch)
{
    seed(kA, { QStringLiteral("keep"), QStringLiteral("delete me") });
    const QString doomedID = *itemWith(QStringLiteral("delete me")).remoteID;
    m_history->setSavingEnabled(false);
    deleteItem(itemWith(QStringLiteral("delete me")));
    ASSERT_EQ(remembered(), QStringList { doomedID });
    const int fetches = requestsOf("GET").size();

    m_history->setSavingEnabled(true);
    ASSERT_TRUE(waitUntil([&]() { return !serverIDs(kA).contains(doomedID); }));
    ASSERT_TRUE(waitUntil([&]() { return m_sync->pendingRemoteDeletes() == 0; }));
    EXPECT_TRUE(remembered().isEmpty());
    EXPECT_EQ(requestsOf("GET").size(), fetches);
}

TEST_F(RememberedDeletesTest, ADeleteOfAnotherAccountsRecordReachesThatAccountAndNoOther)
{
    for (const bool savingOn : { true, false }) {
        SCOPED_TRACE(savingOn ? "deleted with saving on" : "deleted with saving off");
        m_account = kA;
        const QString text = savingOn ? QStringLiteral("a's first") : QStringLiteral("a's second");
        seed(kA, { text });
        const Item doomed = itemWith(text);
        const QString doomedID = *doomed.remoteID;
        const QStringList deletesBefore = requestsOf("DELETE");

        // Another account signs in on this computer, while the history still shows A's record.
        m_account = kB;
        m_history->setSavingEnabled(savingOn);
        deleteItem(doomed);
        EXPECT_EQ(requestsOf("DELETE"), deletesBefore) << "never sent under the signed-in account";
        ASSERT_EQ(m_sync->rememberedDeletes().contents().deletes.size(), 1);
        EXPECT_EQ(m_sync->rememberedDeletes().contents().deletes.first(),
            (quorvane::PendingRemoteDeletes::Entry { doomedID, kA }));

        // B syncs, also after a restart: the delete is neither sent to B nor dropped.
        m_history->setSavingEnabled(true);
        start();
        fetch();
        EXPECT_EQ(requestsOf("DELETE"), deletesBefore);
        EXPECT_EQ(remembered(), QStringList { doomedID });

        // A signs in again: the delete reaches A, and the record stays gone.
        m_account = kA;
        fetch();
        expectDeletedAt(kA, doomedID, deletesBefore);
    }
}

TEST_F(RememberedDeletesTest, ARecordCreatedHereIsDeletedOnlyUnderTheAccountThatCreatedIt)
{
    // No fetch links these records: the account whose request created them owns them.
    for (const bool backfill : { false, true }) {
        SCOPED_TRACE(backfill ? "backfilled" : "pushed");
        m_account = kA;
        const Item local = makeItem(backfill ? QStringLiteral("backfilled") : QStringLiteral("pushed"), 0);
        m_history->insert(local);
        if (backfill) {
            m_defaults.setValue(DictationSyncService::didBackfillKey, false);
            runTask(m_sync->backfillIfNeeded());
        } else {
            runTask(m_sync->push(local.id, local.text, 2.0, QStringLiteral("Desk")));
        }
        const Item linked = itemWith(local.text);
        ASSERT_TRUE(linked.remoteID.has_value());
        const QString id = *linked.remoteID;
        ASSERT_TRUE(serverIDs(kA).contains(id));
        const QStringList deletesBefore = requestsOf("DELETE");

        // B signs in while the history still shows A's record, deletes it and syncs, also after a
        // restart: the delete is neither sent to B nor dropped.
        m_account = kB;
        deleteItem(linked);
        start();
        fetch();
        EXPECT_EQ(requestsOf("DELETE"), deletesBefore) << "never sent under the signed-in account";
        EXPECT_EQ(remembered(), QStringList { id });

        m_account = kA;
        fetch();
        expectDeletedAt(kA, id, deletesBefore);
    }
}

// --- What the answer to a delete decides --------------------------------------------------------

class DeleteAnswersTest : public SyncOverFolder
{
protected:
    quorvane::platform::HttpTransport *network() override { return &m_network; }
    [[nodiscard]] QUrl base() const override { return QUrl(QStringLiteral("https://api.example.test")); }

    FakeHttpTransport m_network;
};

TEST_F(DeleteAnswersTest, ADeleteTheServiceMayStillTakeIsKeptForTheNextStartAndAnyOtherAnswerSettlesIt)
{
    struct Row {
        const char *answer;
        int status; // -1: no answer
        bool kept;
    };
    const Row rows[] = {
        { "no answer", -1, true },
        { "session not taken", 401, true },
        { "request timeout", 408, true },
        { "too many requests", 429, true },
        { "server error", 500, true },
        { "service unavailable", 503, true },
        { "bad request", 400, false },
        { "forbidden", 403, false },
        { "already gone", 404, false },
        { "deleted", 204, false },
        { "deleted, with a body", 200, false },
    };
    const QByteArray record = R"({"id":"r1","transcript":"t","durationSeconds":2,"createdAt":"2024-05-01T12:00:00Z"})";
    for (const Row &row : rows) {
        SCOPED_TRACE(row.answer);
        int deleteStatus = row.status;
        bool serverHasRecord = true;
        int deletesSent = 0;
        m_network.setHandler([&](const quorvane::platform::HttpRequest &request) {
            if (request.method == "GET")
                return FakeHttpTransport::reply(
                    200, serverHasRecord ? "{\"items\":[" + record + "]}" : "{\"items\":[]}", request.url);
            ++deletesSent;
            if (deleteStatus < 0)
                throw quorvane::platform::HttpTransportError(
                    quorvane::platform::HttpTransportError::Kind::connectionLost, QNetworkReply::RemoteHostClosedError,
                    QStringLiteral("closed"));
            if (isSuccess(deleteStatus) || deleteStatus == 404)
                serverHasRecord = false;
            return FakeHttpTransport::reply(deleteStatus, {}, request.url);
        });
        m_history->clear();
        runTask(m_sync->deleteRemote(QStringLiteral("r1")));
        EXPECT_EQ(deletesSent, 1);
        EXPECT_EQ(remembered(), row.kept ? QStringList { QStringLiteral("r1") } : QStringList {});

        // The next start sends a kept delete again (answered the same way) before the list is read,
        // and the list, which still holds the record, does not bring it back; a refused delete is
        // not sent again, and its record comes back.
        start();
        fetch();
        EXPECT_EQ(deletesSent, row.kept ? 2 : 1);
        EXPECT_EQ(remoteIDs(), serverHasRecord && !row.kept ? QStringList { QStringLiteral("r1") } : QStringList {});
        EXPECT_EQ(remembered(), row.kept ? QStringList { QStringLiteral("r1") } : QStringList {});

        // Once the service takes it, it is settled.
        deleteStatus = 204;
        start();
        fetch();
        EXPECT_TRUE(remembered().isEmpty());
        EXPECT_EQ(remoteIDs(), serverHasRecord ? QStringList { QStringLiteral("r1") } : QStringList {});
        EXPECT_EQ(serverHasRecord, !row.kept && !(isSuccess(row.status) || row.status == 404));
    }
}

// A delete under way when another account signs in (sent and answered after the switch, or still
// queued behind others) is kept for the account whose record it is, and only that account's later
// sync carries it.
TEST_F(DeleteAnswersTest, ADeleteLeftOverWhenAnotherAccountSignsInGoesOnlyToItsOwnAccount)
{
    enum class Left { Answered401, NotAnswered, StillQueued };
    struct Row {
        const char *name;
        Left left;
    };
    const Row rows[] = {
        { "answered 401 after the switch", Left::Answered401 },
        { "not answered after the switch", Left::NotAnswered },
        { "still queued at the switch", Left::StillQueued },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        m_account = kA;
        m_history->clear();
        QStringList deletes; // "account id" of each delete sent
        bool switched = false;
        m_network.setHandler([&](const quorvane::platform::HttpRequest &request) {
            if (request.method == "GET")
                return FakeHttpTransport::reply(200, "{\"items\":[]}", request.url);
            deletes.append(
                QString::fromUtf8(request.header("X-Trelvo-Account-Id")) + QLatin1Char(' ') + request.url.path());
            if (!switched) {
                // B signs in while A's delete is on the wire.
                switched = true;
                m_account = kB;
                if (row.left == Left::Answered401)
                    return FakeHttpTransport::reply(401, {}, request.url);
                if (row.left == Left::NotAnswered)
                    throw quorvane::platform::HttpTransportError(
                        quorvane::platform::HttpTransportError::Kind::connectionLost,
                        QNetworkReply::RemoteHostClosedError, QStringLiteral("closed"));
            }
            return FakeHttpTransport::reply(204, {}, request.url);
        });
        // Records this computer never fetched: nothing but the delete itself says whose they are.
        QStringList ids;
        for (int i = 0; i < (row.left == Left::StillQueued ? DictationSyncService::maxConcurrentDeletes + 1 : 1); ++i)
            ids.append(QStringLiteral("%1-r%2").arg(int(row.left)).arg(i));
        // The first one went under A and was answered; the rest had not left at the switch.
        const QStringList leftOver = row.left == Left::StillQueued ? ids.mid(1) : ids;
        m_sync->deleteRemoteAll(ids);
        ASSERT_TRUE(waitUntil([&]() { return m_sync->pendingRemoteDeletes() == 0; }));
        ASSERT_TRUE(switched);
        EXPECT_EQ(remembered(), leftOver);
        for (const QString &sent : std::as_const(deletes))
            EXPECT_TRUE(sent.startsWith(kA + QLatin1Char(' '))) << qPrintable(sent);

        // B syncs, also after a restart: nothing of A's goes to B.
        const qsizetype sentUnderA = deletes.size();
        start();
        fetch();
        EXPECT_EQ(deletes.size(), sentUnderA) << qPrintable(deletes.join(QLatin1Char('|')));
        EXPECT_EQ(remembered(), leftOver);

        // A signs in again: its sync carries them.
        m_account = kA;
        fetch();
        QStringList expected;
        for (const QString &id : leftOver)
            expected.append(kA + QStringLiteral(" /api/quorvane/dictations/") + id);
        QStringList sentLater = deletes.mid(sentUnderA);
        sentLater.sort();
        EXPECT_EQ(sentLater, expected);
        EXPECT_TRUE(remembered().isEmpty());
    }
}

} // namespace

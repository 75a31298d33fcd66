// Deletes that could not be sent when the user made them (history saving off, signed out, no
// answer): they are remembered beside the history, kept out of every fetch, and sent once their
// account may sync again, also after a restart.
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

    void deleteItem(const Item &item)
    {
        m_history->remove(item);
        if (item.remoteID)
            (void)m_sync->deleteRemote(*item.remoteID);
    }
    /// What the History pane's "Clear all" does.
    void clearAll()
    {
        QStringList remoteIDs;
        for (const Item &item : m_history->items()) {
            if (item.remoteID)
                remoteIDs.append(*item.remoteID);
        }
        m_history->clear();
        m_sync->deleteRemoteAll(remoteIDs);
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
        EXPECT_EQ(requestsOf("DELETE"),
            deletesBefore + QStringList { kA + QStringLiteral(" /api/quorvane/dictations/") + doomedID });
        EXPECT_FALSE(serverIDs(kA).contains(doomedID));
        EXPECT_FALSE(remoteIDs().contains(doomedID));
        EXPECT_TRUE(remembered().isEmpty());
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

TEST_F(DeleteAnswersTest, OnlyAnUnansweredOrUnauthorisedDeleteWaitsAndItsRecordStaysOutOfEveryFetch)
{
    struct Row {
        const char *answer;
        int status; // -1: no answer
        bool remembered;
        bool comesBack; // the record is on the server still and the next fetch merges it
    };
    const Row rows[] = {
        { "no answer", -1, true, false },
        { "session not taken", 401, true, false },
        { "refused", 500, false, true },
        { "already gone", 404, false, false },
        { "deleted", 204, false, false },
    };
    const QByteArray record = R"({"id":"r1","transcript":"t","durationSeconds":2,"createdAt":"2024-05-01T12:00:00Z"})";
    for (const Row &row : rows) {
        SCOPED_TRACE(row.answer);
        int deleteStatus = row.status;
        bool serverHasRecord = true;
        m_network.setHandler([&](const quorvane::platform::HttpRequest &request) {
            if (request.method == "GET")
                return FakeHttpTransport::reply(
                    200, serverHasRecord ? "{\"items\":[" + record + "]}" : "{\"items\":[]}", request.url);
            if (deleteStatus < 0)
                throw quorvane::platform::HttpTransportError(
                    quorvane::platform::HttpTransportError::Kind::connectionLost, QNetworkReply::RemoteHostClosedError,
                    QStringLiteral("closed"));
            if (deleteStatus == 204 || deleteStatus == 404)
                serverHasRecord = false;
            return FakeHttpTransport::reply(deleteStatus, {}, request.url);
        });
        m_history->clear();
        runTask(m_sync->deleteRemote(QStringLiteral("r1")));
        EXPECT_EQ(remembered(), row.remembered ? QStringList { QStringLiteral("r1") } : QStringList {});

        // The fetch sends a waiting delete again, which fails the same way, while the list still
        // holds the record.
        fetch();
        EXPECT_EQ(remoteIDs(), row.comesBack ? QStringList { QStringLiteral("r1") } : QStringList {});
        EXPECT_EQ(remembered(), row.remembered ? QStringList { QStringLiteral("r1") } : QStringList {});

        deleteStatus = 204;
        fetch();
        EXPECT_TRUE(remembered().isEmpty());
        EXPECT_EQ(remoteIDs(), row.comesBack ? QStringList { QStringLiteral("r1") } : QStringList {});
    }
}

} // namespace

// Calls that wait for their turn (a favourite request behind another of the same record, a fetch
// behind the running one) while the service's answers reach the app together: every wait ends
// once, and the history and the server end in the state of the user's last action. The calls are
// left to run on their own, as the app's are, so a wait resumed a second time would run on a freed
// frame (a crash here, a report in the sanitizer suite).
#include "Quorvane/history/DictationSyncService.h"

#include "tests/Quorvane/history/HistoryTestSupport.h"
#include "tests/Quorvane/history/SignedInSync.h"
#include "tests/support/FakeHttpTransport.h"
#include "tests/support/RunTask.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <vector>

using quorvane::DictationSyncService;
using quorvane::TranscriptHistory;
using namespace quorvane::test;
using Item = TranscriptHistory::Item;

namespace {

QCoro::Task<> countWhenEnded(QCoro::Task<> task, int &running)
{
    co_await std::move(task);
    --running;
}

class DictationSyncWaitsTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // The service's records' favourites; the list holds none, so a fetch only prunes.
        m_network.setHandler([this](const quorvane::platform::HttpRequest &request) {
            if (request.method == "GET")
                return FakeHttpTransport::reply(200, R"({"items":[]})", request.url);
            if (request.method == "PATCH") {
                const QString id = request.url.path().section(QLatin1Char('/'), -1);
                m_patches.append({ id, QJsonDocument::fromJson(request.body).object().value("favorite").toBool() });
                m_favorites.insert(id, m_patches.last().second);
                return FakeHttpTransport::reply(200, R"({"ok":true})", request.url);
            }
            return FakeHttpTransport::reply(404, {}, request.url);
        });
        m_history = std::make_unique<TranscriptHistory>(m_defaults, m_time, path());
        m_sync = signedInSync(
            *m_history, m_network, m_defaults, m_time, QUrl(QStringLiteral("https://api.quorvane.test")));
    }
    void TearDown() override
    {
        m_network.holdReplies(false);
        m_network.releaseHeld();
        waitUntil([&]() { return m_running == 0; });
    }

    Item synced(const QString &remoteID, bool favorite)
    {
        Item item = makeItem(remoteID, 0, 2.0, remoteID);
        item.favorite = favorite;
        m_history->insert(item);
        m_favorites.insert(remoteID, favorite);
        return item;
    }
    [[nodiscard]] std::optional<bool> favoriteHere(const QUuid &id) const
    {
        for (const Item &item : m_history->items()) {
            if (item.id == id)
                return item.favorite;
        }
        return std::nullopt;
    }
    [[nodiscard]] QList<bool> patchesOf(const QString &remoteID) const
    {
        QList<bool> values;
        for (const auto &[id, value] : m_patches) {
            if (id == remoteID)
                values.append(value);
        }
        return values;
    }
    [[nodiscard]] int requests(const QByteArray &method) const
    {
        int count = 0;
        for (const auto &request : m_network.requests())
            count += request.method == method ? 1 : 0;
        return count;
    }

    /// Lets `task` run on its own; `m_running` counts those not ended yet.
    void detach(QCoro::Task<> task)
    {
        ++m_running;
        (void)countWhenEnded(std::move(task), m_running);
    }
    /// Hands over the replies held, once `count` of them are waiting.
    void releaseWhenHeld(qsizetype count)
    {
        ASSERT_TRUE(waitUntil([&]() { return m_network.heldReplies() == count; })) << m_network.heldReplies();
        m_network.releaseHeld();
    }

    FakeHttpTransport m_network;
    quorvane::platform::InMemoryDefaults m_defaults;
    quorvane::platform::FakeTime m_time;
    CapturedLog m_log;
    QHash<QString, bool> m_favorites;
    QList<std::pair<QString, bool>> m_patches;
    int m_running = 0;
    std::unique_ptr<TranscriptHistory> m_history;
    std::unique_ptr<DictationSyncService> m_sync;
};

TEST_F(DictationSyncWaitsTest, StarPressesOfTwoItemsAnsweredTogetherEachGoOnceInOrder)
{
    const Item first = synced(QStringLiteral("rec-1"), false);
    const Item second = synced(QStringLiteral("rec-2"), true);
    const QList<bool> firstPresses { true, false, true };
    const QList<bool> secondPresses { false, true, false };
    m_network.holdReplies(true);
    for (qsizetype i = 0; i < firstPresses.size(); ++i) {
        detach(m_sync->changeFavorite(first.id, firstPresses[i]));
        detach(m_sync->changeFavorite(second.id, secondPresses[i]));
    }
    // One request of each record is out at a time; both answers arrive in one go, and each
    // settles the turn of the requests waiting behind it.
    for (qsizetype round = 0; round < firstPresses.size(); ++round)
        releaseWhenHeld(2);
    ASSERT_TRUE(waitUntil([&]() { return m_running == 0; })) << m_running << " presses never ended";

    EXPECT_EQ(patchesOf(QStringLiteral("rec-1")), firstPresses);
    EXPECT_EQ(patchesOf(QStringLiteral("rec-2")), secondPresses);
    EXPECT_EQ(m_favorites.value(QStringLiteral("rec-1")), true);
    EXPECT_EQ(m_favorites.value(QStringLiteral("rec-2")), false);
    EXPECT_EQ(favoriteHere(first.id), true);
    EXPECT_EQ(favoriteHere(second.id), false);
}

TEST_F(DictationSyncWaitsTest, AFetchStartedAsTheRunningOneEndsLetsTheWaitingOneEndOnce)
{
    struct Row {
        const char *name;
        // The fetch started from the notification is answered at once (it has ended before the
        // waiting fetch runs again) or later (the waiting fetch waits for it too).
        bool nextAnsweredAtOnce;
    };
    for (const Row row : { Row { "next fetch answered at once", true }, Row { "next fetch answered later", false } }) {
        const int listsBefore = requests("GET");
        m_network.holdReplies(true);
        detach(m_sync->fetchAll());
        ASSERT_TRUE(m_sync->isFetching()) << row.name;
        detach(m_sync->fetchAll()); // waits for the running one
        bool startedNext = false;
        const auto connection = QObject::connect(m_sync.get(), &DictationSyncService::isFetchingChanged, [&]() {
            if (m_sync->isFetching() || startedNext)
                return;
            startedNext = true;
            m_network.holdReplies(!row.nextAnsweredAtOnce);
            detach(m_sync->fetchAll());
        });
        releaseWhenHeld(1);
        if (!row.nextAnsweredAtOnce)
            releaseWhenHeld(1);
        ASSERT_TRUE(waitUntil([&]() { return m_running == 0; }))
            << row.name << ": " << m_running << " fetches never ended";
        QObject::disconnect(connection);

        EXPECT_TRUE(startedNext) << row.name;
        EXPECT_FALSE(m_sync->isFetching()) << row.name;
        // The waiting caller shared the fetches of the others and sent no list request of its own.
        EXPECT_EQ(requests("GET") - listsBefore, 2) << row.name;
    }
}

} // namespace

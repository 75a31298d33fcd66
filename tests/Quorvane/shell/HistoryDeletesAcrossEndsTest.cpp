// Deletes of synchronised dictations when the app ends before the service has answered them: the
// app's history and sync run as a process of their own (the app's quit path included), which the
// test quits, terminates or kills mid-delete and starts again over the same folder, against one
// loopback product API. Nothing the user deleted comes back, and every delete reaches the service.
#include "Quorvane/history/PendingRemoteDeletes.h"
#include "Quorvane/history/TranscriptHistory.h"
#include "tests/Quorvane/history/FakeDictationApi.h"
#include "tests/Quorvane/history/HistoryTestSupport.h"
#include "tests/support/LineProcess.h"
#include "tests/support/RunTask.h"
#include "tests/support/SmallFilesystem.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSet>

#include <csignal>
#include <cstdio>

using quorvane::PendingRemoteDeletes;
using quorvane::TranscriptHistory;
using namespace quorvane::test;
using namespace std::chrono_literals;
using HeldEffect = FakeDictationApi::HeldEffect;

namespace {

const QString kDelete = QStringLiteral("DELETE");
const QString kPost = QStringLiteral("POST");

/// The rest of the next line `process` says that begins with `prefix`; nothing when it says none.
std::optional<QString> after(LineProcess &process, const QString &prefix)
{
    const QString line = process.await(prefix);
    if (line.isEmpty())
        return std::nullopt;
    return line.mid(prefix.size());
}

enum class Ending { Quit, Terminate, Kill };

const char *nameOf(Ending ending)
{
    switch (ending) {
    case Ending::Quit:
        return "Quit";
    case Ending::Terminate:
        return "SIGTERM";
    case Ending::Kill:
        return "kill -9";
    }
    return "";
}

class HistoryDeletesAcrossEndsTest : public TempDirTest
{
protected:
    /// A fresh folder for one run of the app and its later starts.
    QString folder(const QString &name)
    {
        const QString dir = QDir(path()).filePath(name);
        EXPECT_TRUE(QDir().mkpath(dir));
        return dir;
    }
    /// `count` records at the service, as another device synchronised them.
    QStringList seed(int count)
    {
        m_api.clearRecords();
        QStringList ids;
        for (int i = 0; i < count; ++i)
            ids.append(m_api.addRecord(QStringLiteral("dictation %1").arg(i), at(i)));
        ids.sort();
        return ids;
    }
    /// Starts the app's history over `dir`; its start's fetch has merged this many items.
    std::unique_ptr<LineProcess> start(const QString &dir, std::optional<QString> *fetched = nullptr)
    {
        auto process = std::make_unique<LineProcess>(QStringLiteral(QUORVANE_HISTORY_DELETES_HELPER),
            QStringList { dir, m_api.baseUrl().toString(), QStringLiteral("acct-A") });
        const auto line = after(*process, QStringLiteral("fetched "));
        EXPECT_TRUE(line.has_value()) << qPrintable(process->errors());
        if (fetched)
            *fetched = line;
        return process;
    }
    static void end(LineProcess &process, Ending ending)
    {
        switch (ending) {
        case Ending::Quit:
            process.send("quit");
            break;
        case Ending::Terminate:
            process.signal(SIGTERM);
            break;
        case Ending::Kill:
            process.signal(SIGKILL);
            break;
        }
    }
    /// The remote ids in the history after a start and its deletes, sorted.
    static QStringList itemsOf(LineProcess &process)
    {
        process.send("settle");
        EXPECT_TRUE(after(process, QStringLiteral("settled ")).has_value());
        process.send("items");
        const auto items = after(process, QStringLiteral("items "));
        EXPECT_TRUE(items.has_value());
        return items && !items->isEmpty() ? items->split(QLatin1Char(',')) : QStringList {};
    }
    [[nodiscard]] QStringList serverIDs(const QStringList &among) const
    {
        QStringList left;
        for (const QString &id : among) {
            if (m_api.record(id))
                left.append(id);
        }
        return left;
    }

    FakeDictationApi m_api;
};

} // namespace

TEST_F(HistoryDeletesAcrossEndsTest, ClearAllThenAnEndAtOnceLeavesNothingToComeBackAndEveryDeleteReachesTheService)
{
    for (const Ending ending : { Ending::Quit, Ending::Terminate, Ending::Kill }) {
        SCOPED_TRACE(nameOf(ending));
        const QString dir = folder(QString::fromLatin1(nameOf(ending)).remove(QLatin1Char(' ')));
        const QStringList ids = seed(150);
        auto first = start(dir);
        // The service answers none of them while the app runs.
        m_api.hold(kDelete, HeldEffect::never);
        const int arrivedBefore = m_api.arrived(kDelete);
        first->send("clear");
        ASSERT_TRUE(after(*first, QStringLiteral("clicked")).has_value());
        // A kill is sent once the first delete has left (before that, the app may not have
        // written anything yet, and a kill then leaves every dictation where it was).
        if (ending == Ending::Kill) {
            ASSERT_TRUE(waitUntil([&]() { return m_api.arrived(kDelete) > arrivedBefore; }));
        }
        end(*first, ending);
        // A quit waits for the deletes' write only, not for the service.
        ASSERT_TRUE(first->ended()) << "the quit waits for the unanswered deletes";
        EXPECT_EQ(first->endedCleanly(), ending != Ending::Kill) << qPrintable(first->errors());
        EXPECT_LE(m_api.arrived(kDelete) - arrivedBefore, 4) << "the queued deletes stayed queued";
        m_api.release(kDelete);

        // The next start's fetch lists every record while their deletes are out again: none comes
        // back, then or later, and every record is deleted at the service.
        m_api.hold(kDelete, HeldEffect::onRelease);
        std::optional<QString> fetched;
        auto second = start(dir, &fetched);
        EXPECT_EQ(fetched, QStringLiteral("0"));
        m_api.release(kDelete);
        EXPECT_EQ(itemsOf(*second), QStringList {});
        EXPECT_EQ(serverIDs(ids), QStringList {});
        second->send("quit");
        ASSERT_TRUE(second->ended());
        const auto remembered
            = PendingRemoteDeletes::decode(readAll(QDir(dir).filePath(PendingRemoteDeletes::fileName)));
        ASSERT_TRUE(remembered.has_value());
        EXPECT_TRUE(remembered->deletes.isEmpty()) << "settled deletes are forgotten";
    }
}

TEST_F(HistoryDeletesAcrossEndsTest, ADeleteWhoseAnswerIsHeldStaysDeletedWhenTheAppEndsDuringTheWait)
{
    for (const Ending ending : { Ending::Kill, Ending::Quit, Ending::Terminate }) {
        SCOPED_TRACE(nameOf(ending));
        const QString dir = folder(QString::fromLatin1(nameOf(ending)).remove(QLatin1Char(' ')));
        const QStringList ids = seed(3);
        const QString doomed = ids.at(1);
        auto first = start(dir);
        // Held, then the connection closed without an answer and nothing deleted.
        m_api.hold(kDelete, HeldEffect::never);
        const int arrivedBefore = m_api.arrived(kDelete);
        first->send("delete " + doomed.toUtf8());
        ASSERT_TRUE(after(*first, QStringLiteral("clicked")).has_value());
        ASSERT_TRUE(waitUntil([&]() { return m_api.arrived(kDelete) > arrivedBefore; }));
        end(*first, ending);
        ASSERT_TRUE(first->ended());
        m_api.release(kDelete);
        ASSERT_TRUE(m_api.record(doomed).has_value()) << "the service did not take the delete";

        std::optional<QString> fetched;
        m_api.hold(kDelete, HeldEffect::onRelease);
        auto second = start(dir, &fetched);
        EXPECT_EQ(fetched, QStringLiteral("2")) << "the record came back";
        m_api.release(kDelete);
        EXPECT_EQ(itemsOf(*second), (QStringList { ids.at(0), ids.at(2) }));
        EXPECT_EQ(serverIDs(ids), (QStringList { ids.at(0), ids.at(2) }));
    }
}

// The disk fills up while the app runs and the service cannot be reached: a dictation and a delete
// made then leave history.json and the remembered deletes exactly as they were (they stay in
// memory, and the delete is not sent); once there is room, one more dictation writes everything,
// and the delete leaves. After a quit and a start nothing is lost, the deleted dictation does not
// come back, and its delete reaches the service.
TEST_F(HistoryDeletesAcrossEndsTest, OnAFullDiskDictationsAndDeletesWaitInMemoryAndNothingIsLostOrBroughtBack)
{
    QUORVANE_SKIP_WITHOUT_SMALL_FILESYSTEMS();
    SmallFilesystem disk(folder(QStringLiteral("disk")), 256 * 1024);
    ASSERT_TRUE(disk.isMounted());
    const QString historyFile = QDir(disk.path()).filePath(TranscriptHistory::fileName);
    const QString deletesFile = QDir(disk.path()).filePath(PendingRemoteDeletes::fileName);
    const QStringList ids = seed(10);
    const QString doomed = ids.at(3);
    auto first = start(disk.path());
    ASSERT_TRUE(waitUntil([&]() {
        const auto stored = TranscriptHistory::decode(readAll(historyFile));
        return stored && stored->size() == ids.size();
    }));
    const QByteArray historyBefore = readAll(historyFile);
    const QByteArray deletesBefore = readAll(deletesFile);

    // From now on the service answers neither a delete nor a new dictation.
    m_api.script(kDelete, { 503 });
    m_api.script(kPost, { 503, 503 });
    const int sentBefore = m_api.arrived(kDelete);
    ASSERT_TRUE(disk.fill());
    first->send("delete " + doomed.toUtf8());
    ASSERT_TRUE(after(*first, QStringLiteral("clicked")).has_value());
    first->send("dictate said while the disk was full");
    ASSERT_TRUE(after(*first, QStringLiteral("dictated")).has_value());
    QStringList shown = itemsOf(*first);
    EXPECT_FALSE(shown.contains(doomed));
    EXPECT_EQ(shown.count(QStringLiteral("-")), 1);
    EXPECT_EQ(readAll(historyFile), historyBefore);
    EXPECT_EQ(readAll(deletesFile), deletesBefore);
    EXPECT_EQ(m_api.arrived(kDelete), sentBefore) << "the delete left before it was on disk";

    disk.makeRoom();
    first->send("dictate said once there was room");
    ASSERT_TRUE(after(*first, QStringLiteral("dictated")).has_value());
    // Answered 503: it stays remembered for the next start.
    EXPECT_TRUE(waitUntil([&]() { return m_api.answered(kDelete) == sentBefore + 1; }));
    first->send("quit");
    ASSERT_TRUE(first->ended());
    EXPECT_TRUE(first->endedCleanly()) << qPrintable(first->errors());
    const auto stored = TranscriptHistory::decode(readAll(historyFile));
    ASSERT_TRUE(stored.has_value());
    QStringList texts;
    for (const TranscriptHistory::Item &item : *stored)
        texts.append(item.text);
    EXPECT_EQ(texts.size(), ids.size() + 1);
    EXPECT_TRUE(texts.contains(QStringLiteral("said while the disk was full")));
    EXPECT_TRUE(texts.contains(QStringLiteral("said once there was room")));
    const auto remembered = PendingRemoteDeletes::decode(readAll(deletesFile));
    ASSERT_TRUE(remembered.has_value());
    EXPECT_EQ(remembered->deletes.size(), 1);

    // The service is back.
    std::optional<QString> fetched;
    auto second = start(disk.path(), &fetched);
    EXPECT_EQ(fetched, QString::number(ids.size() + 1));
    shown = itemsOf(*second);
    EXPECT_FALSE(shown.contains(doomed)) << "the deleted dictation came back";
    EXPECT_EQ(shown.count(QStringLiteral("-")), 2);
    EXPECT_EQ(shown.size(), ids.size() + 1);
    EXPECT_EQ(serverIDs(ids).size(), ids.size() - 1);
    EXPECT_FALSE(m_api.record(doomed).has_value()) << "the delete never reached the service";
}

// Kills (and a few quits) at random moments between the click and the service's last answer, of a
// single delete or a "Clear all", on a service taking 40 ms per delete. After each, what the
// files hold is read, then the app starts again and settles. QUORVANE_DELETE_PROBE_ROUNDS sets the
// number of rounds (a handful by default), QUORVANE_DELETE_PROBE_SEED the random seed.
TEST_F(HistoryDeletesAcrossEndsTest, KillsAtRandomMomentsOfTheDeletePathBringNothingBackAndLoseNoDelete)
{
    const int rounds = qEnvironmentVariableIsSet("QUORVANE_DELETE_PROBE_ROUNDS")
        ? qEnvironmentVariableIntValue("QUORVANE_DELETE_PROBE_ROUNDS")
        : 6;
    const quint32 seedValue = qEnvironmentVariableIsSet("QUORVANE_DELETE_PROBE_SEED")
        ? quint32(qEnvironmentVariableIntValue("QUORVANE_DELETE_PROBE_SEED"))
        : QRandomGenerator::global()->generate();
    QRandomGenerator random(seedValue);
    constexpr int records = 24;
    constexpr auto latency = 40ms;
    // One "Clear all" takes about records / 4 * latency to be answered.
    constexpr int clearAllMs = records / 4 * int(latency.count());

    struct Tally {
        int rounds = 0;
        int kills = 0;
        int terminations = 0;
        int beforeAnyRequest = 0; // no delete of the round had reached the service
        int beforeAnyAnswer = 0; // some had, none was answered
        int someAnswered = 0; // some were answered, not every one
        int afterEveryAnswer = 0;
        int clickNotOnDisk = 0; // the items still in history.json, no delete remembered yet
        int neither = 0; // gone from history.json, not remembered, still at the service
        int cameBack = 0; // an item deleted on disk shown again after the next start
        int lost = 0; // a delete on disk that never reached the service
    } tally;

    for (int round = 0; round < rounds; ++round) {
        const bool clearAll = random.bounded(2) == 0;
        const bool kill = random.bounded(5) != 0;
        const int killAtMs = random.bounded(clearAll ? clearAllMs + 60 : int(latency.count()) + 30);
        SCOPED_TRACE(QStringLiteral("round %1 (seed %2): %3, %4 at %5 ms")
                         .arg(round)
                         .arg(seedValue)
                         .arg(clearAll ? QStringLiteral("clear all") : QStringLiteral("one delete"))
                         .arg(kill ? QStringLiteral("kill -9") : QStringLiteral("SIGTERM"))
                         .arg(killAtMs)
                         .toStdString());
        const QString dir = folder(QStringLiteral("round-%1").arg(round));
        const QStringList ids = seed(records);
        const QStringList doomed = clearAll ? ids : QStringList { ids.at(random.bounded(records)) };
        m_api.setLatency(kDelete, latency);
        std::optional<QString> fetched;
        auto first = start(dir, &fetched);
        ASSERT_EQ(fetched, QString::number(records)) << qPrintable(first->errors());
        // The synced history on disk before the click.
        ASSERT_TRUE(waitUntil([&]() {
            const auto stored = TranscriptHistory::decode(readAll(QDir(dir).filePath(TranscriptHistory::fileName)));
            return stored && stored->size() == records;
        }));
        const int arrivedBefore = m_api.arrived(kDelete);
        const int answeredBefore = m_api.answered(kDelete);

        QElapsedTimer clock;
        clock.start();
        first->send(clearAll ? QByteArray("clear") : "delete " + doomed.first().toUtf8());
        waitUntil([&]() { return clock.elapsed() >= killAtMs; }, 10s);
        const int arrived = m_api.arrived(kDelete) - arrivedBefore;
        const int answered = m_api.answered(kDelete) - answeredBefore;
        first->signal(kill ? SIGKILL : SIGTERM);
        ASSERT_TRUE(first->ended());
        ++tally.rounds;
        ++(kill ? tally.kills : tally.terminations);
        if (arrived == 0)
            ++tally.beforeAnyRequest;
        else if (answered == 0)
            ++tally.beforeAnyAnswer;
        else if (answered < doomed.size())
            ++tally.someAnswered;
        else
            ++tally.afterEveryAnswer;

        // What the files hold now: each deleted dictation is in history.json, or its delete is
        // remembered, or the service has deleted it.
        m_api.setLatency(kDelete, 0ms);
        ASSERT_TRUE(waitUntil([&]() { return m_api.answered(kDelete) == m_api.arrived(kDelete); }));
        const auto history = TranscriptHistory::decode(readAll(QDir(dir).filePath(TranscriptHistory::fileName)));
        ASSERT_TRUE(history.has_value());
        QSet<QString> inHistory;
        for (const TranscriptHistory::Item &item : *history)
            inHistory.insert(item.remoteID.value_or(QString()));
        const auto deletes = PendingRemoteDeletes::decode(readAll(QDir(dir).filePath(PendingRemoteDeletes::fileName)));
        QSet<QString> remembered;
        for (const auto &entry : deletes ? deletes->deletes : QList<PendingRemoteDeletes::Entry> {})
            remembered.insert(entry.remoteID);
        bool clickOnDisk = false;
        for (const QString &id : doomed) {
            if (!inHistory.contains(id) && !remembered.contains(id) && m_api.record(id)) {
                ++tally.neither;
                ADD_FAILURE() << "neither file holds " << qPrintable(id) << " and the service still has it";
            }
            clickOnDisk = clickOnDisk || !inHistory.contains(id) || remembered.contains(id);
        }
        if (!clickOnDisk) {
            ++tally.clickNotOnDisk;
            EXPECT_EQ(arrived, 0) << "a delete left before it was on disk";
        }

        // The next start: nothing whose delete was on disk comes back, and each such delete
        // reaches the service.
        auto second = start(dir);
        const QStringList shown = itemsOf(*second);
        for (const QString &id : doomed) {
            if (!clickOnDisk)
                continue;
            if (shown.contains(id)) {
                ++tally.cameBack;
                ADD_FAILURE() << qPrintable(id) << " came back";
            }
            if (m_api.record(id)) {
                ++tally.lost;
                ADD_FAILURE() << "the delete of " << qPrintable(id) << " never reached the service";
            }
        }
        second->send("quit");
        ASSERT_TRUE(second->ended());
    }
    std::printf("delete kill probe (seed %u): %d rounds, %d kill -9, %d SIGTERM; ended %d before any request "
                "reached the service, %d before any answer, %d with some answered, %d after every answer; %d "
                "clicks not yet on disk (the items still in history.json); %d neither on disk nor at the "
                "service, %d came back, %d deletes lost\n",
        seedValue, tally.rounds, tally.kills, tally.terminations, tally.beforeAnyRequest, tally.beforeAnyAnswer,
        tally.someAnswered, tally.afterEveryAnswer, tally.clickNotOnDisk, tally.neither, tally.cameBack, tally.lost);
    std::fflush(stdout);
}

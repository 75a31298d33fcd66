#include "Quorvane/history/PendingRemoteDeletes.h"

#include "Quorvane/history/TranscriptHistory.h"
#include "tests/Quorvane/history/HistoryTestSupport.h"
#include "tests/support/RunTask.h"
#include "tests/support/SmallFilesystem.h"
#include "tests/support/TempDir.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

using quorvane::PendingRemoteDeletes;
using namespace quorvane::test;
using Entry = PendingRemoteDeletes::Entry;

namespace {

const QString kA = QStringLiteral("acct-A");
const QString kB = QStringLiteral("acct-B");

class PendingRemoteDeletesTest : public TempDirTest
{
protected:
    [[nodiscard]] QString file() const { return filePath(PendingRemoteDeletes::fileName); }

    CapturedLog m_log;
};

} // namespace

TEST_F(PendingRemoteDeletesTest, WhatIsRememberedIsThereAfterARestartOwnerOnly)
{
    {
        PendingRemoteDeletes deletes(path());
        deletes.setHistoryAccount(kA);
        deletes.add({ QStringLiteral("r1"), QStringLiteral("r2"), QStringLiteral("r1") }, kA);
        deletes.add({ QStringLiteral("r2"), QStringLiteral("r3") }, std::nullopt);
        deletes.add({ QStringLiteral("r4") }, kB);
        deletes.remove(QStringLiteral("r1"));
    }
    ASSERT_TRUE(QFileInfo::exists(file()));
    const auto permissions = QFileInfo(file()).permissions();
    EXPECT_TRUE(permissions.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_FALSE(permissions
        & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther));

    PendingRemoteDeletes reloaded(path());
    const PendingRemoteDeletes::Contents expected { kA,
        { Entry { QStringLiteral("r2"), kA }, Entry { QStringLiteral("r3"), std::nullopt },
            Entry { QStringLiteral("r4"), kB } } };
    EXPECT_EQ(reloaded.contents(), expected);
    EXPECT_TRUE(reloaded.contains(QStringLiteral("r3")));
    EXPECT_FALSE(reloaded.contains(QStringLiteral("r1")));
    // An account's own records and those nobody was signed in for; never another account's.
    EXPECT_EQ(reloaded.idsFor(kA), QStringList({ QStringLiteral("r2"), QStringLiteral("r3") }));
    EXPECT_EQ(reloaded.idsFor(kB), QStringList({ QStringLiteral("r3"), QStringLiteral("r4") }));
    EXPECT_TRUE(m_log.messages(QStringLiteral("sync")).isEmpty());
}

TEST_F(PendingRemoteDeletesTest, ATornOrForeignFileIsLoggedAndReadAsEmptyAndTheNextChangeReplacesIt)
{
    const QByteArray cases[] = {
        "",
        "{\"deletes\":[{\"remoteID\":\"r1\",\"acc",
        "[]",
        "{\"historyAccount\":\"acct-A\"}",
        "{\"deletes\":{}}",
        "{\"deletes\":[\"r1\"]}",
        "{\"deletes\":[{\"remoteID\":5}]}",
        "{\"deletes\":[{\"remoteID\":\"\"}]}",
        "{\"deletes\":[{\"remoteID\":\"r1\",\"account\":7}]}",
        "{\"deletes\":[],\"historyAccount\":[]}",
        QByteArray("\x00\xff\xfe garbage", 12),
    };
    for (const QByteArray &bytes : cases) {
        SCOPED_TRACE(bytes.toStdString());
        ASSERT_TRUE(writeAll(file(), bytes));
        CapturedLog log;
        {
            PendingRemoteDeletes deletes(path());
            EXPECT_EQ(deletes.contents(), PendingRemoteDeletes::Contents {});
            EXPECT_EQ(log.messages(QStringLiteral("sync")).size(), 1);
            deletes.add({ QStringLiteral("r9") }, kA);
        }
        PendingRemoteDeletes reloaded(path());
        EXPECT_EQ(reloaded.idsFor(kA), QStringList { QStringLiteral("r9") });
    }
}

TEST_F(PendingRemoteDeletesTest, EraseForgetsEverythingAndNoQueuedWriteBringsTheFileBack)
{
    PendingRemoteDeletes deletes(path());
    deletes.setHistoryAccount(kA);
    for (int i = 0; i < 500; ++i) {
        deletes.add({ QStringLiteral("r%1").arg(i) }, kA);
        deletes.setOwner({ QStringLiteral("s%1").arg(i) }, kB);
    }
    deletes.erase();
    deletes.flush();
    EXPECT_FALSE(QFileInfo::exists(file()));
    EXPECT_FALSE(QFileInfo::exists(filePath(PendingRemoteDeletes::ownersFileName)));
    EXPECT_TRUE(deletes.owners().isEmpty());
    EXPECT_TRUE(PendingRemoteDeletes(path()).owners().isEmpty());
    EXPECT_EQ(deletes.contents(), PendingRemoteDeletes::Contents {});
    EXPECT_FALSE(deletes.contains(QStringLiteral("r1")));
    EXPECT_EQ(PendingRemoteDeletes(path()).contents(), PendingRemoteDeletes::Contents {});
}

TEST_F(PendingRemoteDeletesTest, TheOwnersOfRecordsAreThereAfterARestartOwnerOnly)
{
    const QString owners = filePath(PendingRemoteDeletes::ownersFileName);
    {
        PendingRemoteDeletes deletes(path());
        deletes.setOwner({ QStringLiteral("r1"), QStringLiteral("r2"), QStringLiteral("r3") }, kA);
        deletes.setOwner({ QStringLiteral("r3"), QStringLiteral("r4") }, kB);
        deletes.retainOwners({ QStringLiteral("r2"), QStringLiteral("r3"), QStringLiteral("r4") });
    }
    ASSERT_TRUE(QFileInfo::exists(owners));
    const auto permissions = QFileInfo(owners).permissions();
    EXPECT_TRUE(permissions.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_FALSE(permissions
        & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther));
    // The remembered deletes' own file is not written for owners alone.
    EXPECT_FALSE(QFileInfo::exists(file()));

    PendingRemoteDeletes reloaded(path());
    const PendingRemoteDeletes::Owners expected { { QStringLiteral("r2"), kA }, { QStringLiteral("r3"), kB },
        { QStringLiteral("r4"), kB } };
    EXPECT_EQ(reloaded.owners(), expected);
    EXPECT_EQ(reloaded.ownerOf(QStringLiteral("r3")), kB);
    EXPECT_EQ(reloaded.ownerOf(QStringLiteral("r1")), std::nullopt);
    EXPECT_TRUE(m_log.messages(QStringLiteral("sync")).isEmpty());

    // A torn or foreign owners file is logged and read as empty.
    for (const QByteArray &bytes :
        { QByteArray(""), QByteArray("{\"owners\":{\"r1\":"), QByteArray("[]"), QByteArray("{\"owners\":[]}"),
            QByteArray("{\"owners\":{\"r1\":7}}"), QByteArray("{\"owners\":{\"r1\":\"\"}}") }) {
        SCOPED_TRACE(bytes.toStdString());
        ASSERT_TRUE(writeAll(owners, bytes));
        CapturedLog log;
        PendingRemoteDeletes deletes(path());
        EXPECT_TRUE(deletes.owners().isEmpty());
        EXPECT_EQ(log.messages(QStringLiteral("sync")).size(), 1);
    }
}

TEST_F(PendingRemoteDeletesTest, ChangesOnTheMainThreadWhileTheWriterEncodesLoseNothing)
{
    // The writer encodes its snapshots while the lists go on changing; each change that finds
    // its storage shared with a snapshot must not change it in place.
    {
        PendingRemoteDeletes deletes(path());
        for (int i = 0; i < 400; ++i) {
            const QString id = QStringLiteral("r%1").arg(i);
            deletes.add({ id, id + QStringLiteral("x") }, i % 2 ? kA : kB);
            deletes.setOwner({ id }, kA);
            deletes.remove(id + QStringLiteral("x"));
            if (i % 50 == 0)
                deletes.setHistoryAccount(i % 100 ? kA : kB);
            if (i % 3 == 0)
                deletes.remove(id);
        }
        deletes.retainOwners({ QStringLiteral("r7") });
    }
    PendingRemoteDeletes reloaded(path());
    EXPECT_EQ(reloaded.contents().deletes.size(), 400 - 134);
    EXPECT_FALSE(reloaded.contains(QStringLiteral("r3")));
    EXPECT_TRUE(reloaded.contains(QStringLiteral("r4")));
    EXPECT_EQ(reloaded.historyAccount(), kA);
    EXPECT_EQ(reloaded.owners(), (PendingRemoteDeletes::Owners { { QStringLiteral("r7"), kA } }));
}

// Another file's writer, and a delete about to be sent, wait for the changes made before them
// to be on disk; neither blocks the changes that follow.
TEST_F(PendingRemoteDeletesTest, TheWritesOfChangesMadeSoFarCanBeWaitedFor)
{
    PendingRemoteDeletes deletes(path());
    QStringList ids;
    for (int i = 0; i < 20000; ++i)
        ids.append(QStringLiteral("rec-%1").arg(i));

    deletes.add(ids, kA);
    bool allWritten = false;
    std::thread other([barrier = deletes.writeBarrier(), &allWritten]() { allWritten = barrier(); });
    other.join();
    EXPECT_TRUE(allWritten);
    auto onDisk = PendingRemoteDeletes::decode(readAll(file()));
    ASSERT_TRUE(onDisk.has_value());
    EXPECT_EQ(onDisk->deletes.size(), ids.size());

    deletes.remove(ids.first());
    deletes.add({ QStringLiteral("another") }, kB);
    runTask(deletes.written());
    onDisk = PendingRemoteDeletes::decode(readAll(file()));
    ASSERT_TRUE(onDisk.has_value());
    EXPECT_EQ(onDisk->deletes.size(), ids.size());
    EXPECT_EQ(onDisk->deletes.last(), (Entry { QStringLiteral("another"), kB }));

    // Forgotten and gone: nobody waits for the dropped writes, nor for a store that is gone.
    deletes.add({ QStringLiteral("dropped") }, kA);
    const auto barrier = deletes.writeBarrier();
    deletes.erase();
    EXPECT_TRUE(barrier());
    runTask(deletes.written());
    EXPECT_FALSE(QFileInfo::exists(file()));
}

// The history's writer runs its barrier before each write: the file keeps the item until the
// barrier lets it go.
TEST_F(PendingRemoteDeletesTest, TheHistorysFileChangesOnlyOnceItsBarrierLetsItGo)
{
    // Declared first: the history's last write (in its destructor) may still run the barrier.
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool letGo = false;
    quorvane::platform::InMemoryDefaults defaults;
    quorvane::platform::FakeTime time;
    quorvane::TranscriptHistory history(defaults, time, path());
    const auto release = [&]() {
        {
            std::lock_guard lock(mutex);
            letGo = true;
        }
        changed.notify_all();
    };
    // Whatever happens below, the barrier lets go before the history goes.
    struct AtEnd {
        std::function<void()> run;
        ~AtEnd() { run(); }
    } releaseAtEnd { release };
    const auto item = makeItem(QStringLiteral("kept until let go"), 0);
    history.insert(item);
    history.flush();

    history.setWriteBarrier([&]() {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&]() { return letGo; });
        return true;
    });
    history.remove(item);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&]() { return entered; }));
    }
    EXPECT_EQ(quorvane::TranscriptHistory::decode(readAll(history.fileURL())), QList { item });
    release();
    history.flush();
    EXPECT_EQ(
        quorvane::TranscriptHistory::decode(readAll(history.fileURL())), QList<quorvane::TranscriptHistory::Item> {});
}

// On a full disk both files stay exactly as they were and each failed write is logged. Nothing
// takes a delete whose write failed for saved: the history's barrier says it is not on disk (after
// trying the write once more), and once there is room the next change of either file, or the next
// write of the history, writes it.
TEST_F(PendingRemoteDeletesTest, OnAFullDiskTheFilesStayAsTheyWereAndAFailedWriteGoesOutWithTheNextOne)
{
    QUORVANE_SKIP_WITHOUT_SMALL_FILESYSTEMS();
    for (const bool byTheHistory : { false, true }) {
        SCOPED_TRACE(byTheHistory ? "written by the history's next write" : "written with the owners' next change");
        SmallFilesystem disk(filePath(byTheHistory ? QStringLiteral("history") : QStringLiteral("owners")), 64 * 1024);
        ASSERT_TRUE(disk.isMounted());
        PendingRemoteDeletes deletes(disk.path());
        deletes.add({ QStringLiteral("r1") }, kA);
        deletes.setOwner({ QStringLiteral("r1"), QStringLiteral("r2") }, kA);
        deletes.flush();
        const QByteArray deletesBefore = readAll(deletes.filePath());
        const QByteArray ownersBefore = readAll(deletes.ownersFilePath());
        ASSERT_TRUE(PendingRemoteDeletes::decode(deletesBefore).has_value());
        const auto barrier = deletes.writeBarrier();
        const qsizetype logged = m_log.entries(QStringLiteral("sync")).size();

        ASSERT_TRUE(disk.fill());
        deletes.add({ QStringLiteral("r2") }, kA);
        deletes.flush();
        EXPECT_FALSE(barrier());
        EXPECT_EQ(readAll(deletes.filePath()), deletesBefore);
        EXPECT_EQ(readAll(deletes.ownersFilePath()), ownersBefore);
        const auto entries = m_log.entries(QStringLiteral("sync")).mid(logged);
        ASSERT_EQ(entries.size(), 2) << "the write and the barrier's second try";
        for (const auto &entry : entries) {
            EXPECT_EQ(entry.level, QStringLiteral("error"));
            EXPECT_EQ(entry.msg, QStringLiteral("persist: the remembered deletes could not be written"));
            EXPECT_TRUE(entry.exceptionMessage.value_or(QString()).contains(QStringLiteral("No space left")));
        }

        disk.makeRoom();
        if (byTheHistory) {
            EXPECT_TRUE(barrier());
        } else {
            deletes.setOwner({ QStringLiteral("r3") }, kA);
            deletes.flush();
            EXPECT_EQ(PendingRemoteDeletes::decodeOwners(readAll(deletes.ownersFilePath())),
                (PendingRemoteDeletes::Owners {
                    { QStringLiteral("r1"), kA }, { QStringLiteral("r2"), kA }, { QStringLiteral("r3"), kA } }));
            EXPECT_TRUE(barrier());
        }
        const auto remembered = PendingRemoteDeletes::decode(readAll(deletes.filePath()));
        ASSERT_TRUE(remembered.has_value());
        EXPECT_EQ(remembered->deletes,
            (QList<Entry> { Entry { QStringLiteral("r1"), kA }, Entry { QStringLiteral("r2"), kA } }));
        EXPECT_EQ(m_log.entries(QStringLiteral("sync")).size(), logged + 2);
    }
}

// What a delete about to be sent waits for: `written` says whether the deletes made so far are on
// disk once their write has run; `writtenAtLast` resumes only once they are, after a write with
// room (the next change of either file), and says false when they are forgotten or the store goes.
TEST_F(PendingRemoteDeletesTest, ADeleteCanWaitUntilItIsOnDiskHoweverLongTheDiskIsFull)
{
    QUORVANE_SKIP_WITHOUT_SMALL_FILESYSTEMS();
    SmallFilesystem disk(filePath(QStringLiteral("disk")), 64 * 1024);
    ASSERT_TRUE(disk.isMounted());
    auto deletes = std::make_unique<PendingRemoteDeletes>(disk.path());
    deletes->add({ QStringLiteral("r1") }, kA);
    EXPECT_TRUE(runTask(deletes->written()));

    // Each round: a delete on a full disk, then what settles it.
    enum class Then { room, erase, storeGone };
    for (const Then then : { Then::room, Then::erase, Then::storeGone }) {
        SCOPED_TRACE(int(then));
        if (!deletes)
            deletes = std::make_unique<PendingRemoteDeletes>(disk.path());
        const QString id = QStringLiteral("r%1").arg(2 + int(then));
        ASSERT_TRUE(disk.fill());
        deletes->add({ id }, kA);
        std::optional<bool> atLast;
        const auto wait = [](PendingRemoteDeletes &store, std::optional<bool> &out) -> QCoro::Task<> {
            out = co_await store.writtenAtLast();
        };
        auto waiting = wait(*deletes, atLast);
        EXPECT_FALSE(runTask(deletes->written()));
        // That write has run and failed: nothing but a later write can settle the wait.
        QCoreApplication::processEvents();
        EXPECT_FALSE(atLast.has_value());

        disk.makeRoom();
        switch (then) {
        case Then::room:
            deletes->setOwner({ id }, kA);
            ASSERT_TRUE(waitUntil([&]() { return atLast.has_value(); }));
            EXPECT_TRUE(*atLast);
            EXPECT_EQ(PendingRemoteDeletes::decode(readAll(deletes->filePath()))->deletes.size(), 2);
            EXPECT_TRUE(runTask(deletes->written()));
            break;
        case Then::erase:
            deletes->erase();
            ASSERT_TRUE(waitUntil([&]() { return atLast.has_value(); }));
            EXPECT_FALSE(*atLast);
            break;
        case Then::storeGone:
            deletes.reset();
            ASSERT_TRUE(waitUntil([&]() { return atLast.has_value(); }));
            EXPECT_FALSE(*atLast);
            break;
        }
    }
}

#include "Quorvane/history/TranscriptHistory.h"
#include "Quorvane/history/TranscriptHistoryCodec.h"

#include "platform/linux/FileStamp.h"
#include "tests/Quorvane/history/HistoryTestSupport.h"
#include "tests/support/RunTask.h"
#include "tests/support/SmallFilesystem.h"
#include "tests/support/TempDir.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <random>

#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using quorvane::TranscriptHistory;
using quorvane::platform::FileStamp;
using namespace quorvane::test;
using Item = TranscriptHistory::Item;

namespace quorvane {
// Readable failure output for items.
void PrintTo(const TranscriptHistory::Item &item, std::ostream *os)
{
    *os << "{" << item.text.toStdString() << " @" << item.createdAt.toString(Qt::ISODateWithMs).toStdString() << " "
        << item.durationSeconds << "s remote=" << item.remoteID.value_or(QStringLiteral("-")).toStdString()
        << " fav=" << item.favorite << "}";
}
} // namespace quorvane

namespace {

/// Gives the file a modification time long past, as a file that nobody is writing has.
void ageFile(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
}

class TranscriptHistoryTest : public TempDirTest
{
protected:
    std::unique_ptr<TranscriptHistory> open()
    {
        return std::make_unique<TranscriptHistory>(m_defaults, m_time, path());
    }
    [[nodiscard]] QString file() const { return filePath(QStringLiteral("history.json")); }
    [[nodiscard]] QString backupName() const
    {
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(m_time.now().time_since_epoch()).count();
        return file() + QStringLiteral(".bak.") + QString::number(secs);
    }
    [[nodiscard]] QList<Item> onDisk() const
    {
        return TranscriptHistory::decode(readAll(file())).value_or(QList<Item> {});
    }

    quorvane::platform::InMemoryDefaults m_defaults;
    quorvane::platform::FakeTime m_time;
    CapturedLog m_log;
};

// --- File format --------------------------------------------------------------------------------

TEST_F(TranscriptHistoryTest, WritesSortedPrettyJsonWithWholeSecondDatesUpperCaseIdsAndNoAbsentOptionals)
{
    auto history = open();
    Item plain;
    plain.id = QUuid::fromString(QStringLiteral("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
    plain.text = QStringLiteral("hello");
    plain.createdAt = QDateTime::fromMSecsSinceEpoch(1714564800750LL, Qt::UTC); // .750 is dropped
    plain.durationSeconds = 2.5;
    Item synced;
    synced.id = QUuid::fromString(QStringLiteral("0a1b2c3d-0000-4000-8000-00000000abcd"));
    synced.text = QStringLiteral("a/b \"q\"");
    synced.createdAt = at(-60);
    synced.durationSeconds = 1;
    synced.remoteID = QStringLiteral("r1");
    synced.deviceLabel = QStringLiteral("Desk");
    synced.favorite = true;
    history->insert(synced);
    history->insert(plain);
    history->flush();

    EXPECT_EQ(readAll(file()), QByteArray(R"([
  {
    "createdAt" : "2024-05-01T12:00:00Z",
    "durationSeconds" : 2.5,
    "favorite" : false,
    "id" : "E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
    "text" : "hello"
  },
  {
    "createdAt" : "2024-05-01T11:59:00Z",
    "deviceLabel" : "Desk",
    "durationSeconds" : 1,
    "favorite" : true,
    "id" : "0A1B2C3D-0000-4000-8000-00000000ABCD",
    "remoteID" : "r1",
    "text" : "a/b \"q\""
  }
])"));
    const auto permissions = QFileInfo(file()).permissions();
    EXPECT_TRUE(permissions.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_FALSE(permissions
        & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther))
        << "transcripts must be readable by their owner only";

    // A fresh store reads the same list back, in file order, with the fraction gone.
    auto reopened = open();
    ASSERT_EQ(reopened->items().size(), 2);
    EXPECT_EQ(reopened->items()[0].createdAt, at(0));
    EXPECT_EQ(reopened->items()[1], synced);
    EXPECT_TRUE(m_log.entries(QStringLiteral("history")).isEmpty());
}

TEST(TranscriptHistoryFile, StringsBeginningWithAByteOrderMarkAreEscapedAndReadBack)
{
    // The document reader drops a U+FEFF that begins a string, so one written as it stands would
    // come back shorter (and a remote ID would no longer match its record).
    const QString feff(QChar(0xFEFF));
    Item item;
    item.id = QUuid::fromString(QStringLiteral("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
    item.text = feff + QStringLiteral("hello");
    item.createdAt = QDateTime::fromMSecsSinceEpoch(1714564800000LL, Qt::UTC);
    item.durationSeconds = 1;
    item.remoteID = feff;
    item.deviceLabel = feff + QStringLiteral("Desk") + feff;
    bool ok = false;
    const QByteArray bytes = TranscriptHistory::encode({ item }, &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(bytes.contains(R"("text" : "\ufeffhello")")) << bytes.constData();
    EXPECT_FALSE(bytes.contains("\xEF\xBB\xBF")) << "no U+FEFF in UTF-8 form";
    const auto read = TranscriptHistory::decode(bytes);
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->size(), 1);
    EXPECT_EQ(read->first(), item);
}

TEST_F(TranscriptHistoryTest, ReadsItemsByTheDocumentedRules)
{
    const QString base
        = QStringLiteral(R"("id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","text":"t","durationSeconds":1.5)");
    struct Row {
        const char *name;
        QString json;
        bool ok;
        bool favorite = false;
    };
    const QList<Row> rows = {
        { "favorite absent", QStringLiteral(R"({%1,"createdAt":"2024-05-01T12:00:00Z"})"), true },
        { "favorite null, optionals null",
            QStringLiteral(
                R"({%1,"createdAt":"2024-05-01T12:00:00Z","favorite":null,"remoteID":null,"deviceLabel":null})"),
            true },
        { "favorite true, unknown key",
            QStringLiteral(R"({%1,"createdAt":"2024-05-01T12:00:00Z","favorite":true,"extra":1})"), true, true },
        { "offset date", QStringLiteral(R"({%1,"createdAt":"2024-05-01T14:00:00+02:00"})"), true },
        { "fractional date", QStringLiteral(R"({%1,"createdAt":"2024-05-01T12:00:00.5Z"})"), false },
        { "date without zone", QStringLiteral(R"({%1,"createdAt":"2024-05-01T12:00:00"})"), false },
        { "date past the year 9999 in UTC", QStringLiteral(R"({%1,"createdAt":"9999-12-31T23:59:59-01:00"})"), false },
        { "missing text",
            QStringLiteral(
                R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","durationSeconds":1,"createdAt":"2024-05-01T12:00:00Z"})"),
            false },
        { "id not a uuid",
            QStringLiteral(R"({"id":"nope","text":"t","durationSeconds":1,"createdAt":"2024-05-01T12:00:00Z"})"),
            false },
        { "remoteID of the wrong type", QStringLiteral(R"({%1,"createdAt":"2024-05-01T12:00:00Z","remoteID":7})"),
            false },
    };
    for (const Row &row : rows) {
        const QString json = row.json.contains(QLatin1String("%1")) ? row.json.arg(base) : row.json;
        const auto items = TranscriptHistory::decode(QByteArray("[") + json.toUtf8() + "]");
        EXPECT_EQ(items.has_value(), row.ok) << row.name;
        if (items && row.ok) {
            EXPECT_EQ(items->at(0).favorite, row.favorite) << row.name;
            EXPECT_EQ(items->at(0).createdAt, at(0)) << row.name;
            EXPECT_FALSE(items->at(0).remoteID.has_value()) << row.name;
        }
    }
}

TEST_F(TranscriptHistoryTest, MissingFileStartsEmptyWithoutLoggingOrWriting)
{
    auto history = open();
    history->flush();
    EXPECT_TRUE(history->items().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(file()));
    EXPECT_TRUE(m_log.entries(QStringLiteral("history")).isEmpty());
}

// --- Unreadable files ---------------------------------------------------------------------------

TEST_F(TranscriptHistoryTest, UnreadableFileIsMovedAsideByteForByteAndTheNextChangeWritesAFreshFile)
{
    const QList<QByteArray> unreadable = {
        "{ not json",
        // One bad item makes the whole document unreadable; the backup keeps every item.
        R"([{"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","text":"ok","createdAt":"2024-05-01T12:00:00Z","durationSeconds":1},
            {"id":"0a1b2c3d-0000-4000-8000-00000000abcd","createdAt":"2024-05-01T12:00:00Z","durationSeconds":1}])",
        R"([{"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","text":"x","createdAt":"2024-05-01T12:00:00.250Z","durationSeconds":1}])",
    };
    for (const QByteArray &contents : unreadable) {
        QDir(path()).removeRecursively();
        QDir().mkpath(path());
        m_time.advance(std::chrono::seconds(10));
        ASSERT_TRUE(writeAll(file(), contents));
        ageFile(file());

        auto history = open();
        EXPECT_TRUE(history->items().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(file()));
        EXPECT_EQ(readAll(backupName()), contents);
        EXPECT_FALSE(QFileInfo(backupName()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther));
        const auto entries = m_log.entries(QStringLiteral("history"));
        ASSERT_FALSE(entries.isEmpty());
        EXPECT_EQ(entries.last().level, QStringLiteral("warn"));
        EXPECT_EQ(entries.last().msg, QStringLiteral("load error — backing up corrupt store and starting fresh"));
        EXPECT_TRUE(entries.last().exceptionType.has_value());

        history->insert(makeItem(QStringLiteral("new"), 0));
        history->flush();
        EXPECT_EQ(onDisk(), history->items());
        EXPECT_EQ(readAll(backupName()), contents);
    }
}

// The warning says what was wrong and where the file was kept, so the user can find it.
TEST_F(TranscriptHistoryTest, UnreadableFileWarningSaysWhatWasWrongAndWhereTheCopyIs)
{
    struct Row {
        QByteArray contents;
        QString reason;
    } rows[] = {
        { "{ not json", QStringLiteral("not JSON (") },
        { R"({"items":[]})", QStringLiteral("not a JSON array") },
        { R"([{"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","text":"ok","createdAt":"2024-05-01T12:00:00Z","durationSeconds":1},
            {"id":"0a1b2c3d-0000-4000-8000-00000000abcd","createdAt":"2024-05-01T12:00:00Z","durationSeconds":1}])",
            QStringLiteral("item 2 of 2 is not a valid history item") },
    };
    for (const Row &row : rows) {
        m_time.advance(std::chrono::seconds(10));
        ASSERT_TRUE(writeAll(file(), row.contents));
        ageFile(file());
        auto history = open();
        const auto entries = m_log.entries(QStringLiteral("history"));
        ASSERT_FALSE(entries.isEmpty());
        const QString detail = entries.last().exceptionMessage.value_or(QString());
        EXPECT_TRUE(detail.startsWith(row.reason)) << detail.toStdString();
        EXPECT_TRUE(detail.endsWith(QStringLiteral("; kept as ") + QFileInfo(backupName()).fileName()))
            << detail.toStdString();
    }
}

// A save cut short leaves its temporary file beside the real one; the next start removes it, and
// nothing else: a user's copies of the file stay, whatever their names.
TEST_F(TranscriptHistoryTest, LoadingRemovesAStaleSaveTemporaryAndNoCopyOfTheUsers)
{
    const QString stale = file() + QStringLiteral(".quorvane-save-a1B2c3");
    const QStringList copies { file() + QStringLiteral(".backup"), file() + QStringLiteral(".before"),
        file() + QStringLiteral(".2024v1"), file() + QStringLiteral(".a1B2c3") };
    for (const QString &path : copies + QStringList { stale }) {
        ASSERT_TRUE(writeAll(path, "[{\"half\": "));
        ageFile(path);
    }
    (void)open();
    EXPECT_FALSE(QFile::exists(stale));
    for (const QString &copy : copies)
        EXPECT_TRUE(QFile::exists(copy)) << copy.toStdString();
}

// On a full disk a write fails whole: history.json stays exactly as it was (Qt 6.4's QSaveFile put
// an empty file, or one cut short, in its place, and the next start set it aside), each failed
// write is logged as the store's persist error, and the list in memory keeps every change; once
// there is room, the next change writes all of them, and a start reads them back.
TEST_F(TranscriptHistoryTest, OnAFullDiskTheFileStaysAsItWasAndTheNextWriteWithRoomHoldsEveryChange)
{
    QUORVANE_SKIP_WITHOUT_SMALL_FILESYSTEMS();
    const QString persistFailed = QStringLiteral("persist failed — transcript may be lost on relaunch");
    // A file shorter than a write's buffer, and one of many of them.
    for (const int count : { 5, 600 }) {
        SCOPED_TRACE(count);
        SmallFilesystem disk(filePath(QStringLiteral("disk-%1").arg(count)), 1024 * 1024);
        ASSERT_TRUE(disk.isMounted());
        const QString stored = QDir(disk.path()).filePath(TranscriptHistory::fileName);
        QList<Item> items;
        for (int i = 0; i < count; ++i)
            items.append(makeItem(QStringLiteral("Dictation %1, said before the disk filled up.").arg(i), -i));
        QList<Item> kept;
        {
            TranscriptHistory history(m_defaults, m_time, disk.path());
            history.setItems(items);
            history.persist();
            history.flush();
            const QByteArray before = readAll(stored);
            ASSERT_EQ(before, TranscriptHistory::encode(items));
            const qsizetype logged = m_log.entries(QStringLiteral("history")).size();

            ASSERT_TRUE(disk.fill());
            history.insert(makeItem(QStringLiteral("said while the disk was full"), 10));
            history.flush();
            history.setFavorite(true, history.items().last().id);
            history.flush();
            EXPECT_EQ(readAll(stored), before);
            const auto entries = m_log.entries(QStringLiteral("history")).mid(logged);
            ASSERT_EQ(entries.size(), 2);
            for (const auto &entry : entries) {
                EXPECT_EQ(entry.level, QStringLiteral("error"));
                EXPECT_EQ(entry.msg, persistFailed);
                EXPECT_TRUE(entry.exceptionMessage.value_or(QString()).contains(QStringLiteral("No space left")));
            }
            EXPECT_EQ(QDir(disk.path()).entryList(QDir::Files), QStringList { TranscriptHistory::fileName });

            disk.makeRoom();
            history.insert(makeItem(QStringLiteral("said once there was room"), 20));
            history.flush();
            EXPECT_EQ(history.items().size(), count + 2);
            EXPECT_EQ(readAll(stored), TranscriptHistory::encode(history.items()));
            kept = history.items().toList();
        }
        EXPECT_EQ(TranscriptHistory(m_defaults, m_time, disk.path()).items(), kept);
    }
}

namespace {

/// A history long enough for its load to take a while, and another of the same size in bytes (every
/// text one letter different): a read that mixed the two would show.
struct TwoHistories {
    QList<Item> first;
    QList<Item> second;
    QByteArray firstBytes;
    QByteArray secondBytes;
};

TwoHistories twoHistories(int items = 20'000)
{
    TwoHistories histories;
    for (int i = 0; i < items; ++i) {
        Item item = makeItem(
            QStringLiteral("A dictation long enough to give the file some weight, number %1. ").repeated(6).arg(i), -i);
        histories.first.append(item);
        item.text[0] = u'B';
        histories.second.append(item);
    }
    histories.firstBytes = TranscriptHistory::encode(histories.first);
    histories.secondBytes = TranscriptHistory::encode(histories.second);
    return histories;
}

using LoadStep = TranscriptHistory::LoadStep;

/// The moment a load waits for a file to be left alone before it takes a read of it.
constexpr std::chrono::milliseconds loadQuiet { 200 };

/// Runs `observer` at each step of the loads made while it lives: there the test acts on the file
/// as another program would, at a known moment of the load, whatever the speed of the machine.
class LoadSteps
{
public:
    explicit LoadSteps(std::function<void(LoadStep step, int read)> observer)
    {
        TranscriptHistory::loadStepObserver = std::move(observer);
    }
    ~LoadSteps() { TranscriptHistory::loadStepObserver = nullptr; }
    LoadSteps(const LoadSteps &) = delete;
    LoadSteps &operator=(const LoadSteps &) = delete;
};

/// Writes `bytes` from `from` to `to` over the file at the same place, as a program writing it in
/// place does; `cut` first cuts the file to nothing.
void writeInPlace(const QString &path, const QByteArray &bytes, qsizetype from, qsizetype to, bool cut = false)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC | (cut ? O_TRUNC : 0));
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, bytes.constData() + from, size_t(to - from), from), to - from);
    ::close(fd);
}

/// Another program writing `bytes` over `to`, piece by piece as copying programs do, in a process of
/// its own, when `start()` is called and `delayUs` later:
/// - `copy`: `cp from to`; `inPlace`: over the file as it is, once;
/// - `overAndOver`: cut to nothing and written, then written in place, again and again until `forMs`
///   have passed;
/// - `cutThenHalfThenRest`: the first half after cutting the file to nothing, then after `pauseMs`
///   the rest;
/// - `overAndOverThenHeldUp`: `overAndOver`, then `cutThenHalfThenRest`;
/// - `removeThenWrite`: `delayUs` after the file is next opened (by the load), removes it, and
///   after `pauseMs` writes `bytes` to a new file of that name, as some sync and backup tools do;
/// - `touchOverAndOver`: sets the file's times to now, again and again until `forMs` have passed;
/// - `cutAtEachOfTheFirstOpens`: holds a lease on the file, so that each of the next `opens`
///   opens of it waits while the file is cut to half its size; once that open's reader has closed
///   it again, the whole of `bytes` is written back.
/// `waitForTheFirstHalf()` returns once the first half is written, for `overAndOverThenHeldUp`
/// once the first rewrite is done, for the last three once they are ready for the load.
class RewritingProgram
{
public:
    enum class Way {
        copy,
        inPlace,
        overAndOver,
        cutThenHalfThenRest,
        overAndOverThenHeldUp,
        removeThenWrite,
        touchOverAndOver,
        cutAtEachOfTheFirstOpens,
    };

    RewritingProgram(Way way, const QString &from, const QString &to, const QByteArray &bytes, long delayUs,
        long forMs = 0, long pauseMs = 0, int opens = 0)
    {
        // Everything the child needs is made before it exists: after fork it may only make plain calls.
        const QByteArray source = QFile::encodeName(from);
        const QByteArray target = QFile::encodeName(to);
        int go[2];
        EXPECT_EQ(::pipe2(go, O_CLOEXEC), 0);
        int half[2];
        EXPECT_EQ(::pipe2(half, O_CLOEXEC), 0);
        const pid_t test = ::getpid();
        m_pid = ::fork();
        EXPECT_GE(m_pid, 0);
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != test)
                ::_exit(127);
            ::close(go[1]);
            ::close(half[0]);
            char byte = 0;
            if (::read(go[0], &byte, 1) != 1)
                ::_exit(126);
            const auto write = [&](int fd, qsizetype from, qsizetype to) {
                for (qsizetype at = from; fd >= 0 && at < to; at += 64 * 1024)
                    (void)!::write(fd, bytes.constData() + at, size_t(std::min<qsizetype>(64 * 1024, to - at)));
            };
            const auto ready = [&]() { (void)!::write(half[1], "!", 1); };
            if (way == Way::removeThenWrite) {
                const int watch = ::inotify_init1(IN_CLOEXEC);
                if (watch < 0 || ::inotify_add_watch(watch, target.constData(), IN_OPEN) < 0)
                    ::_exit(125);
                ready();
                pollfd opened { watch, POLLIN, 0 };
                if (::poll(&opened, 1, 20'000) != 1)
                    ::_exit(124);
                sleepFor(delayUs / 1000, delayUs % 1000);
                ::unlink(target.constData());
                sleepFor(pauseMs, 0);
                const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                write(fd, 0, bytes.size());
                ::_exit(fd >= 0 && ::close(fd) == 0 ? 0 : 123);
            }
            if (way == Way::touchOverAndOver) {
                timespec began {};
                ::clock_gettime(CLOCK_MONOTONIC, &began);
                for (int round = 0;; ++round) {
                    ::utimensat(AT_FDCWD, target.constData(), nullptr, 0);
                    if (round == 0)
                        ready();
                    sleepFor(0, 100);
                    timespec now {};
                    ::clock_gettime(CLOCK_MONOTONIC, &now);
                    if ((now.tv_sec - began.tv_sec) * 1000 + (now.tv_nsec - began.tv_nsec) / 1'000'000 >= forMs)
                        ::_exit(0);
                }
            }
            if (way == Way::cutAtEachOfTheFirstOpens) {
                // The signal that an open waits is taken here, not delivered.
                sigset_t leaseBroken;
                sigemptyset(&leaseBroken);
                sigaddset(&leaseBroken, SIGIO);
                ::sigprocmask(SIG_BLOCK, &leaseBroken, nullptr);
                const int fd = ::open(target.constData(), O_RDWR | O_CLOEXEC);
                // A lease is granted only while nobody else has the file open: once the reader of
                // the last open has closed it.
                const auto takeLease = [&]() {
                    while (::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
                        if (errno != EAGAIN)
                            ::_exit(122);
                        sleepFor(1, 0);
                    }
                };
                for (int cut = 0; cut < opens; ++cut) {
                    takeLease();
                    if (cut == 0)
                        ready();
                    else if (::pwrite(fd, bytes.constData(), size_t(bytes.size()), 0) != bytes.size())
                        ::_exit(121);
                    // Longer than the load's bound: a load that stopped reading ends it.
                    const timespec patience { 8, 0 };
                    if (::sigtimedwait(&leaseBroken, nullptr, &patience) != SIGIO)
                        ::_exit(0);
                    if (::ftruncate(fd, bytes.size() / 2) != 0)
                        ::_exit(120);
                    ::fcntl(fd, F_SETLEASE, F_UNLCK);
                }
                takeLease();
                const bool whole = ::pwrite(fd, bytes.constData(), size_t(bytes.size()), 0) == bytes.size();
                ::fcntl(fd, F_SETLEASE, F_UNLCK);
                ::_exit(whole ? 0 : 119);
            }
            sleepFor(delayUs / 1000, delayUs % 1000);
            if (way == Way::copy) {
                ::execl("/bin/cp", "cp", source.constData(), target.constData(), static_cast<char *>(nullptr));
                ::_exit(127);
            }
            if (way == Way::inPlace) {
                const int fd = ::open(target.constData(), O_WRONLY);
                write(fd, 0, bytes.size());
                ::_exit(0);
            }
            if (way == Way::overAndOver || way == Way::overAndOverThenHeldUp) {
                timespec began {};
                ::clock_gettime(CLOCK_MONOTONIC, &began);
                for (int round = 0;; ++round) {
                    const int fd = ::open(target.constData(), O_WRONLY | (round % 2 == 0 ? O_TRUNC : 0));
                    write(fd, 0, bytes.size());
                    ::close(fd);
                    if (round == 0 && way == Way::overAndOverThenHeldUp)
                        (void)!::write(half[1], "!", 1);
                    timespec now {};
                    ::clock_gettime(CLOCK_MONOTONIC, &now);
                    const long elapsedMs
                        = (now.tv_sec - began.tv_sec) * 1000 + (now.tv_nsec - began.tv_nsec) / 1'000'000;
                    if (round % 2 == 1 && elapsedMs >= forMs)
                        break;
                }
                if (way == Way::overAndOver)
                    ::_exit(0);
            }
            const int fd = ::open(target.constData(), O_WRONLY | O_TRUNC);
            write(fd, 0, bytes.size() / 2);
            if (way != Way::overAndOverThenHeldUp)
                (void)!::write(half[1], "!", 1);
            sleepFor(pauseMs, 0);
            write(fd, bytes.size() / 2, bytes.size());
            ::close(fd);
            ::_exit(0);
        }
        ::close(go[0]);
        ::close(half[1]);
        m_go = go[1];
        m_half = half[0];
    }
    ~RewritingProgram()
    {
        ::close(m_go);
        ::close(m_half);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    RewritingProgram(const RewritingProgram &) = delete;
    RewritingProgram &operator=(const RewritingProgram &) = delete;

    void start() { EXPECT_EQ(::write(m_go, "!", 1), 1); }
    void waitForTheFirstHalf()
    {
        char byte = 0;
        EXPECT_EQ(::read(m_half, &byte, 1), 1);
    }

private:
    static void sleepFor(long ms, long us)
    {
        const timespec pause { ms / 1000, (ms % 1000) * 1'000'000 + us * 1000 };
        ::nanosleep(&pause, nullptr);
    }

    pid_t m_pid = -1;
    int m_go = -1;
    int m_half = -1;
};

} // namespace

// Another program may rewrite the file while the app starts (`cp backup.json history.json`, a
// program writing it in place): the load must end with the whole history, old or new, never a
// mix, never an empty one with the file set aside, wherever in the load the rewrite falls.
TEST_F(TranscriptHistoryTest, AFileRewrittenWholeWhileItLoadsIsLoadedWhole)
{
    const TwoHistories histories = twoHistories();
    ASSERT_EQ(histories.firstBytes.size(), histories.secondBytes.size());
    const QString first = filePath(QStringLiteral("first.json"));
    const QString second = filePath(QStringLiteral("second.json"));
    ASSERT_TRUE(writeAll(first, histories.firstBytes));
    ASSERT_TRUE(writeAll(second, histories.secondBytes));
    ASSERT_TRUE(writeAll(file(), histories.firstBytes));
    ageFile(file());

    // How long a load of a file left alone takes here: the rewrites fall anywhere within it.
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(open()->items() == histories.first);
    const long loadUs = std::max<long>(1000, long(timer.nsecsElapsed() / 1000));

    std::mt19937 random(std::random_device {}());
    bool holdsFirst = true;
    for (int round = 0; round < 16; ++round) {
        const auto way = round % 2 == 0 ? RewritingProgram::Way::copy : RewritingProgram::Way::inPlace;
        const long delayUs = std::uniform_int_distribution<long>(0, loadUs)(random);
        SCOPED_TRACE(std::string(way == RewritingProgram::Way::copy ? "cp" : "in place") + " after "
            + std::to_string(delayUs) + " us of a load of " + std::to_string(loadUs));
        m_time.advance(std::chrono::seconds(1));
        ageFile(file());
        {
            RewritingProgram program(way, holdsFirst ? second : first, file(),
                holdsFirst ? histories.secondBytes : histories.firstBytes, delayUs);
            program.start();
            QElapsedTimer took;
            took.start();
            const auto history = open();
            const auto said = m_log.entries(QStringLiteral("history"));
            EXPECT_TRUE(history->items() == histories.first || history->items() == histories.second)
                << history->items().size() << " items after " << took.elapsed() << " ms"
                << (said.isEmpty() ? std::string()
                                   : ": " + said.last().exceptionMessage.value_or(QString()).toStdString());
        }
        holdsFirst = !holdsFirst;
        ASSERT_TRUE(QFileInfo::exists(file()));
        ASSERT_TRUE(QDir(path()).entryList({ QStringLiteral("history.json.bak.*") }).isEmpty());
    }
    EXPECT_TRUE(m_log.entries(QStringLiteral("history")).isEmpty());
}

// A program that stops for a moment halfway through writing the file in place (a slow disk, a
// sync tool) leaves it half new, half old, and nothing changes while the load reads it: a file
// written just before the read began is taken only once it has been left alone, also when the read
// itself lasted longer than that moment (a loaded machine: the load is held after its read until
// the half is that old). (A pause longer than the moment the load waits for cannot be told from a
// writer that is done.)
TEST_F(TranscriptHistoryTest, AFileHalfRewrittenJustBeforeTheLoadIsReadOnceTheWriterIsDone)
{
    const TwoHistories histories = twoHistories(2000);
    ASSERT_TRUE(writeAll(file(), histories.firstBytes));
    ageFile(file());
    const qsizetype half = histories.secondBytes.size() / 2;
    const LoadSteps steps([&](LoadStep step, int read) {
        if (read != 1)
            return;
        if (step == LoadStep::ReadBegins)
            writeInPlace(file(), histories.secondBytes, 0, half);
        if (step == LoadStep::BytesRead) {
            EXPECT_TRUE(waitUntil([&]() { return !FileStamp::of(file())->changedWithin(loadQuiet); }));
        }
        if (step == LoadStep::WaitBegins)
            writeInPlace(file(), histories.secondBytes, half, histories.secondBytes.size());
    });
    const auto history = open();
    const auto fromSecond = std::count_if(history->items().cbegin(), history->items().cend(),
        [](const Item &item) { return item.text.startsWith(u'B'); });
    EXPECT_TRUE(history->items() == histories.second)
        << history->items().size() << " items, " << fromSecond << " of them new";
    EXPECT_TRUE(QDir(path()).entryList({ QStringLiteral("history.json.bak.*") }).isEmpty());
}

// A copy held up halfway (a loaded machine, a slow disk) leaves a file that cannot be decoded and
// that nothing changes for a while: it is set aside only once it has been left alone for longer
// than such a pause lasts, whether the load began before the copy or while it ran.
TEST_F(TranscriptHistoryTest, ACopyHeldUpHalfwayIsWaitedForNotSetAside)
{
    const TwoHistories histories = twoHistories(2000);
    for (const auto way :
        { RewritingProgram::Way::cutThenHalfThenRest, RewritingProgram::Way::overAndOverThenHeldUp }) {
        SCOPED_TRACE(way == RewritingProgram::Way::cutThenHalfThenRest ? "held up" : "rewritten, then held up");
        m_time.advance(std::chrono::seconds(1));
        ASSERT_TRUE(writeAll(file(), histories.firstBytes));
        ageFile(file());
        RewritingProgram program(way, QString(), file(), histories.secondBytes, 0, /*forMs=*/300, /*pauseMs=*/500);
        program.start();
        program.waitForTheFirstHalf();
        const auto history = open();
        EXPECT_TRUE(history->items() == histories.second) << history->items().size() << " items";
        EXPECT_TRUE(QDir(path()).entryList({ QStringLiteral("history.json.bak.*") }).isEmpty());
    }
}

// On a slow or loaded machine one read may outlast the load's whole bound in time: a read begun
// before the bound that finds the file being written is still followed by a wait for the file
// and one more read, and the history is loaded, not set aside. (The bound is shortened here, and
// the load held after its first read until the bound has passed, to stand for such a machine.)
TEST_F(TranscriptHistoryTest, AReadThatOutlastsTheBoundIsFollowedByOneMore)
{
    const TwoHistories histories = twoHistories(2000);
    ASSERT_TRUE(writeAll(file(), histories.firstBytes));
    ageFile(file());
    constexpr std::chrono::milliseconds bound { 200 };
    const auto patience = std::exchange(TranscriptHistory::loadPatience, bound);
    const auto restore = qScopeGuard([patience]() { TranscriptHistory::loadPatience = patience; });
    // A copy held up halfway as the first read begins, which goes on once the load waits; the read
    // lasts until the bound has passed (the bound began before it).
    const qsizetype half = histories.secondBytes.size() / 2;
    std::chrono::steady_clock::time_point readBegan;
    const LoadSteps steps([&](LoadStep step, int read) {
        if (read != 1)
            return;
        if (step == LoadStep::ReadBegins) {
            readBegan = std::chrono::steady_clock::now();
            writeInPlace(file(), histories.secondBytes, 0, half, /*cut=*/true);
        }
        if (step == LoadStep::BytesRead) {
            EXPECT_TRUE(waitUntil([&]() { return std::chrono::steady_clock::now() >= readBegan + bound; }));
        }
        if (step == LoadStep::WaitBegins)
            writeInPlace(file(), histories.secondBytes, half, histories.secondBytes.size());
    });
    const auto history = open();
    EXPECT_TRUE(history->items() == histories.second) << history->items().size() << " items";
    EXPECT_TRUE(QDir(path()).entryList({ QStringLiteral("history.json.bak.*") }).isEmpty());
}

// A program that rewrites the file over and over while it loads (cutting it to nothing each
// time) never ends the process, and once it stops the history is loaded whole.
TEST_F(TranscriptHistoryTest, AFileRewrittenOverAndOverWhileItLoadsIsLoadedOnceLeftAlone)
{
    const TwoHistories histories = twoHistories();
    const QString first = filePath(QStringLiteral("first.json"));
    ASSERT_TRUE(writeAll(first, histories.firstBytes));
    ASSERT_TRUE(writeAll(file(), histories.firstBytes));

    std::mt19937 random(std::random_device {}());
    for (int round = 0; round < 6; ++round) {
        const long forMs = std::uniform_int_distribution<long>(0, 1000)(random);
        SCOPED_TRACE("rewritten for " + std::to_string(forMs) + " ms");
        m_time.advance(std::chrono::seconds(1));
        RewritingProgram program(RewritingProgram::Way::overAndOver, first, file(), histories.firstBytes, 0, forMs);
        program.start();
        const auto history = open();
        EXPECT_TRUE(history->items() == histories.first) << history->items().size() << " items";
        ASSERT_TRUE(QDir(path()).entryList({ QStringLiteral("history.json.bak.*") }).isEmpty());
    }
}

// A program that changes the file during each of the load's reads, held up between its writes for
// longer than the load waits (a loaded machine), is followed read after read for as long as it
// keeps at it within the load's bound, and the history is loaded whole once the file is left
// alone: a file still being written is never set aside for having been read often.
TEST_F(TranscriptHistoryTest, AFileChangedDuringEachOfManyReadsIsLoadedOnceLeftAlone)
{
    const TwoHistories histories = twoHistories(2000);
    ASSERT_TRUE(writeAll(file(), histories.firstBytes));
    ageFile(file());
    // Only the file decides when this load ends.
    const auto patience = std::exchange(TranscriptHistory::loadPatience, std::chrono::milliseconds(60'000));
    const auto restore = qScopeGuard([patience]() { TranscriptHistory::loadPatience = patience; });
    // Cut and half written during each read, written whole during the last of them.
    constexpr int changedReads = 8;
    int reads = 0;
    const LoadSteps steps([&](LoadStep step, int read) {
        reads = std::max(reads, read);
        if (step == LoadStep::BytesRead && read <= changedReads) {
            const qsizetype size = histories.secondBytes.size();
            writeInPlace(file(), histories.secondBytes, 0, read < changedReads ? size / 2 : size, /*cut=*/true);
        }
    });
    const auto history = open();
    EXPECT_TRUE(history->items() == histories.second) << history->items().size() << " items";
    EXPECT_EQ(reads, changedReads + 1);
    EXPECT_TRUE(QDir(path()).entryList({ QStringLiteral("history.json.bak.*") }).isEmpty());
    EXPECT_TRUE(m_log.entries(QStringLiteral("history")).isEmpty());
}

// A tool that replaces the file by removing it and writing a new one (some sync and backup tools
// do) while the app starts: a file that was there when the load began and is gone for a while is
// waited for as one being written, never taken for a first start. The start ends with the whole
// old or the whole new history, never an empty one, and the next write keeps it. (The file was
// written a moment before the start, as by the tool's previous step, so that the load waits for it
// to be left alone; the removal falls within that wait or the read.)
TEST_F(TranscriptHistoryTest, AFileRemovedAndWrittenAgainWhileItLoadsIsLoadedWholeAndKept)
{
    const TwoHistories histories = twoHistories(2000);
    std::mt19937 random(std::random_device {}());
    for (int round = 0; round < 10; ++round) {
        const long delayUs = std::uniform_int_distribution<long>(0, 250'000)(random);
        const long gapMs = std::uniform_int_distribution<long>(0, 300)(random);
        SCOPED_TRACE("removed " + std::to_string(delayUs) + " us after the load opened it, written again "
            + std::to_string(gapMs) + " ms later");
        m_time.advance(std::chrono::seconds(1));
        ASSERT_TRUE(writeAll(file(), histories.firstBytes));
        std::unique_ptr<TranscriptHistory> history;
        {
            RewritingProgram program(
                RewritingProgram::Way::removeThenWrite, QString(), file(), histories.secondBytes, delayUs, 0, gapMs);
            program.start();
            program.waitForTheFirstHalf();
            history = open();
        }
        const QList<Item> loaded = history->items().toList();
        ASSERT_TRUE(loaded == histories.first || loaded == histories.second) << loaded.size() << " items";
        EXPECT_TRUE(QDir(path()).entryList({ QStringLiteral("history.json.bak.*") }).isEmpty());

        history->insert(makeItem(QStringLiteral("the next dictation"), 100));
        history->flush();
        EXPECT_EQ(onDisk(), history->items());
        EXPECT_EQ(history->items().toList().mid(1), loaded);
    }
    EXPECT_TRUE(m_log.entries(QStringLiteral("history")).isEmpty());
}

// A file removed during the start and written again only after the load's bound: the start is
// empty, with a warning, and the file that comes back is moved aside before the first change is
// written, never written over with a history that never read it.
TEST_F(TranscriptHistoryTest, AFileRemovedDuringTheStartAndBackTooLateIsKeptAsideBeforeTheFirstWrite)
{
    const TwoHistories histories = twoHistories(200);
    const auto patience = std::exchange(TranscriptHistory::loadPatience, std::chrono::milliseconds(200));
    const auto restore = qScopeGuard([patience]() { TranscriptHistory::loadPatience = patience; });
    ASSERT_TRUE(writeAll(file(), histories.firstBytes));
    std::unique_ptr<TranscriptHistory> history;
    {
        // Removed while the load reads it, and back only once the load has ended.
        const LoadSteps steps([&](LoadStep step, int read) {
            if (step == LoadStep::BytesRead && read == 1) {
                EXPECT_TRUE(QFile::remove(file()));
            }
        });
        history = open();
    }
    EXPECT_TRUE(history->items().isEmpty());
    EXPECT_FALSE(QFile::exists(file()));
    EXPECT_EQ(m_log.messages(QStringLiteral("history")),
        QStringList { QStringLiteral("load: history.json went away during the start; starting empty") });
    ASSERT_TRUE(writeAll(file(), histories.secondBytes));

    const Item next = makeItem(QStringLiteral("the next dictation"), 100);
    history->insert(next);
    history->flush();
    EXPECT_EQ(readAll(backupName()), histories.secondBytes);
    EXPECT_EQ(onDisk(), QList<Item> { next });
}

// A file whose times alone change throughout the load's last read (a program touching it over and
// over) and which decodes whole from that read is loaded, not set aside: it lost no pages and kept
// its size. (The load's bound is cut to nothing, so that its first read is its last.)
TEST_F(TranscriptHistoryTest, AFileTouchedThroughoutTheLastReadIsLoadedNotSetAside)
{
    const TwoHistories histories = twoHistories();
    ASSERT_TRUE(writeAll(file(), histories.firstBytes));
    ageFile(file());
    const auto patience = TranscriptHistory::loadPatience;
    TranscriptHistory::loadPatience = std::chrono::milliseconds(0);
    const auto restore = qScopeGuard([patience]() { TranscriptHistory::loadPatience = patience; });
    RewritingProgram program(
        RewritingProgram::Way::touchOverAndOver, QString(), file(), QByteArray(), 0, /*forMs=*/1000);
    program.start();
    program.waitForTheFirstHalf();
    const auto history = open();
    EXPECT_TRUE(history->items() == histories.first) << history->items().size() << " items";
    EXPECT_TRUE(QDir(path()).entryList({ QStringLiteral("history.json.bak.*") }).isEmpty());
}

// A file cut short at each of the load's first reads (and made whole again in between) is read
// again each time, within the load's bound, and loaded whole once a read finds it whole: the load
// reads again for as long as its bound lasts before it sets a file aside.
TEST_F(TranscriptHistoryTest, AFileCutAtEachOfTheFirstReadsIsLoadedOnceAReadFindsItWhole)
{
    const TwoHistories histories = twoHistories(2000);
    ASSERT_TRUE(writeAll(file(), histories.firstBytes));
    ageFile(file());
    {
        // The file is cut while each read waits for a lease on it, which not every system grants.
        const int fd = ::open(QFile::encodeName(file()).constData(), O_RDONLY | O_CLOEXEC);
        const bool leases = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
        if (leases)
            ::fcntl(fd, F_SETLEASE, F_UNLCK);
        ::close(fd);
        if (!leases)
            GTEST_SKIP() << "no file leases here";
    }
    // Each followed by the longer wait for a file that cannot be decoded: three fit in the bound.
    constexpr int cutReads = 3;
    RewritingProgram program(
        RewritingProgram::Way::cutAtEachOfTheFirstOpens, QString(), file(), histories.firstBytes, 0, 0, 0, cutReads);
    program.start();
    program.waitForTheFirstHalf();
    QElapsedTimer took;
    took.start();
    const auto history = open();
    EXPECT_TRUE(history->items() == histories.first)
        << history->items().size() << " items after " << took.elapsed() << " ms";
    EXPECT_TRUE(QDir(path()).entryList({ QStringLiteral("history.json.bak.*") }).isEmpty());
}

TEST_F(TranscriptHistoryTest, UnreadableFileIsNeverReplacedWhileNoBackupOfItExists)
{
    const QByteArray contents = "[{\"precious\": true}";
    ASSERT_TRUE(writeAll(file(), contents));
    // The backup name for this second is taken, so neither a move nor a copy can make one.
    ASSERT_TRUE(QDir().mkpath(backupName()));

    auto history = open();
    EXPECT_EQ(readAll(file()), contents);

    history->insert(makeItem(QStringLiteral("new"), 0));
    history->flush();
    EXPECT_EQ(readAll(file()), contents) << "the only copy of the old history was overwritten";
    const auto messages = m_log.messages(QStringLiteral("history"));
    EXPECT_EQ(messages.last(), QStringLiteral("persist failed — transcript may be lost on relaunch"));

    // A second later a backup can be made; then the file is replaced, nothing is lost.
    m_time.advance(std::chrono::seconds(1));
    history->setFavorite(true, history->items()[0].id);
    history->flush();
    EXPECT_EQ(readAll(backupName()), contents);
    EXPECT_EQ(onDisk(), history->items());
}

TEST_F(TranscriptHistoryTest, WriteFailureLogsAndKeepsMemory)
{
    const QString blocked = filePath(QStringLiteral("blocked"));
    ASSERT_TRUE(writeAll(blocked, "a file where the folder should be"));
    TranscriptHistory history(m_defaults, m_time, blocked + QStringLiteral("/Quorvane"));
    history.insert(makeItem(QStringLiteral("kept"), 0));
    history.flush();
    ASSERT_EQ(history.items().size(), 1);
    const auto entries = m_log.entries(QStringLiteral("history"));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].level, QStringLiteral("error"));
    EXPECT_EQ(entries[0].msg, QStringLiteral("persist failed — transcript may be lost on relaunch"));
}

// --- Writing ------------------------------------------------------------------------------------

TEST_F(TranscriptHistoryTest, AfterABurstOfChangesTheFileEqualsMemory)
{
    auto history = open();
    std::mt19937 random(42);
    for (int i = 0; i < 1000; ++i) {
        const auto &items = history->items();
        switch (items.isEmpty() ? 0 : random() % 6) {
        case 0:
        case 1:
            history->insert(makeItem(QStringLiteral("item %1").arg(i), i));
            break;
        case 2:
            history->setFavorite(random() % 2 == 0, items[random() % items.size()].id);
            break;
        case 3:
            history->attachRemoteID(QStringLiteral("r%1").arg(i), items[random() % items.size()].id);
            break;
        case 4:
            history->remove(items[random() % items.size()]);
            break;
        default: {
            Item remote = makeItem(QStringLiteral("remote %1").arg(i), random() % 1000);
            remote.remoteID = QStringLiteral("m%1").arg(i);
            history->mergeRemote(remote);
        }
        }
    }
    history->flush();
    EXPECT_EQ(onDisk(), history->items());
}

// The file is written in pieces through a buffer kept from one write to the next: whatever the
// size of a list, and of the one written before it, the file holds exactly its encoding.
TEST_F(TranscriptHistoryTest, TheFileHoldsExactlyTheEncodingOfEachListWritten)
{
    const auto itemsOf = [](int count, const QString &text) {
        QList<Item> items;
        for (int i = 0; i < count; ++i)
            items.append(makeItem(text + QString::number(i), -i, 2.25 + i, QStringLiteral("r%1").arg(i)));
        return items;
    };
    struct Case {
        const char *name;
        QList<Item> items;
    };
    const Case cases[] = {
        { "many pieces of two-byte letters, escapes and emoji",
            itemsOf(9, QString(40'000, u'\u00e4') + QStringLiteral("\"\n\U0001f600")) },
        { "a shorter list after a longer one", itemsOf(3, QStringLiteral("short ")) },
        { "one text longer than a piece", itemsOf(1, QString(400'000, u'\u4f1a')) },
        { "nothing", {} },
        { "a long list of short items", itemsOf(5'000, QStringLiteral("note ")) },
    };
    auto history = open();
    for (const Case &c : cases) {
        history->setItems(c.items);
        history->persist();
        history->flush();
        EXPECT_EQ(readAll(file()), TranscriptHistory::encode(c.items)) << c.name;
    }
}

// A full disk refuses a piece: the writing ends there, and the buffer kept for the next write is
// no larger than after a write that went through, instead of holding the rest of the file.
TEST(TranscriptHistoryCodec, ARefusedPieceEndsTheWritingAndTheBufferKeepsItsUsualSize)
{
    QList<Item> items;
    for (int i = 0; i < 3'000; ++i)
        items.append(makeItem(QString(1'000, QChar(char16_t(u'a' + i % 26))), -i));
    constexpr qsizetype pieceSize = 64 * 1024;
    QByteArray usual;
    QByteArray written;
    ASSERT_TRUE(quorvane::TranscriptHistoryCodec::encodeTo(items, usual, pieceSize, [&](QByteArrayView piece) {
        written += piece.toByteArray();
        return true;
    }));
    ASSERT_EQ(written, TranscriptHistory::encode(items));

    for (const int refused : { 1, 3 }) {
        SCOPED_TRACE(refused);
        QByteArray buffer;
        int offered = 0;
        EXPECT_FALSE(quorvane::TranscriptHistoryCodec::encodeTo(
            items, buffer, pieceSize, [&](QByteArrayView) { return ++offered < refused; }));
        EXPECT_EQ(offered, refused) << "nothing is offered after the refusal";
        EXPECT_LE(buffer.size(), usual.size());
    }
}

// A caller may hand back an element of items() itself. Each change copies the list still shared
// with the write in flight; when that write lets go of its copy meanwhile, the element's storage
// is freed under the caller. Each change here follows the landing of the previous write, when the
// writer is about to let go.
TEST_F(TranscriptHistoryTest, ArgumentsTakenFromTheListItselfStayValidWhileWritesRun)
{
    auto history = open();
    QList<Item> many;
    for (int i = 0; i < 1000; ++i)
        many.append(makeItem(QStringLiteral("item %1").arg(i), -i, 3.0, QStringLiteral("r%1").arg(i)));
    history->setItems(many);
    history->persist();
    history->flush();
    for (int i = 0; i < 120; ++i) {
        const qint64 before = QFileInfo(file()).size();
        const auto &items = history->items();
        switch (i % 3) {
        case 0:
            history->setFavorite(!items[500].favorite, items[500].id);
            break;
        case 1:
            history->attachRemoteID(QStringLiteral("x") + *items[501].remoteID, items[501].id);
            break;
        default:
            history->remove(items.last());
        }
        QDeadlineTimer deadline(10'000);
        while (QFileInfo(file()).size() == before && !deadline.hasExpired())
            ;
    }
    history->flush();
    ASSERT_EQ(history->items().size(), 960);
    EXPECT_EQ(history->items()[501].remoteID, QStringLiteral("r501").prepend(QString(40, u'x')));
    EXPECT_EQ(onDisk(), history->items());
}

// The writer takes the list when its write begins and holds it while it writes (a write of 100,000
// items takes a good part of a second). A star, a link or a dictation made meanwhile copies only
// the part of the list it touches: every other item stays where it is in memory. The write in
// flight lands the list as it was when it began, the next one the changes.
TEST_F(TranscriptHistoryTest, AChangeWhileAWriteHoldsTheListCopiesOnlyWhatItTouches)
{
    auto history = open();
    QList<Item> many;
    for (int i = 0; i < 20'000; ++i)
        many.append(makeItem(QStringLiteral("item %1").arg(i), -i));
    history->setItems(many);

    std::mutex mutex;
    std::condition_variable changed;
    int writes = 0;
    bool changesMade = false;
    QByteArray firstWrite;
    history->setWriteBarrier([&]() {
        std::unique_lock lock(mutex);
        if (++writes == 1) {
            changed.notify_all();
            changed.wait(lock, [&]() { return changesMade; });
        } else {
            firstWrite = readAll(file());
        }
        return true;
    });
    history->persist();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&]() { return writes == 1; }));
    }
    const auto &items = history->items();
    const Item *far = &items[15'000];
    history->setFavorite(true, items[10].id);
    history->attachRemoteID(QStringLiteral("r1"), items[5'000].id);
    history->insert(makeItem(QStringLiteral("new"), 1));
    EXPECT_EQ(&items[15'001], far) << "the list was copied";
    EXPECT_TRUE(items[11].favorite);
    {
        std::lock_guard lock(mutex);
        changesMade = true;
    }
    changed.notify_all();
    history->flush();
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(TranscriptHistory::decode(firstWrite), many);
    EXPECT_EQ(onDisk(), history->items());
}

TEST_F(TranscriptHistoryTest, QuitAndDestructionWriteTheLastChange)
{
    {
        auto history = open();
        for (int i = 0; i < 50; ++i)
            history->insert(makeItem(QStringLiteral("n%1").arg(i), i));
        // What the application runs when it is about to quit.
        quorvane::platform::SerialQueue::drainAll();
        EXPECT_EQ(onDisk(), history->items());
        history->insert(makeItem(QStringLiteral("last"), 99));
    }
    EXPECT_EQ(onDisk().size(), 51);
}

TEST_F(TranscriptHistoryTest, OperationsThatFindNothingChangeAndWriteNothingExceptRemove)
{
    auto history = open();
    QSignalSpy changed(history.get(), &TranscriptHistory::itemsChanged);
    const Item stranger = makeItem(QStringLiteral("x"), 0);
    history->attachRemoteID(QStringLiteral("r"), stranger.id);
    history->setFavorite(true, stranger.id);
    history->flush();
    EXPECT_FALSE(QFileInfo::exists(file()));
    EXPECT_EQ(changed.count(), 0);

    history->remove(stranger);
    history->flush();
    EXPECT_EQ(readAll(file()), QByteArray("[\n\n]"));
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(TranscriptHistoryTest, EditsChangeOnlyTheirItem)
{
    auto history = open();
    const Item a = makeItem(QStringLiteral("a"), 2), b = makeItem(QStringLiteral("b"), 1);
    history->insert(b);
    history->insert(a);
    QSignalSpy changed(history.get(), &TranscriptHistory::itemsChanged);

    history->setFavorite(true, b.id);
    history->setFavorite(true, b.id); // unchanged: no notification
    history->attachRemoteID(QStringLiteral("r1"), a.id);
    history->attachRemoteID(QStringLiteral("r2"), a.id); // replaces the earlier id
    EXPECT_EQ(changed.count(), 3);
    EXPECT_TRUE(history->items()[1].favorite);
    EXPECT_EQ(history->items()[0].remoteID, QStringLiteral("r2"));

    history->remove(a);
    ASSERT_EQ(history->items().size(), 1);
    EXPECT_EQ(history->items()[0].id, b.id);
    history->clear();
    history->flush();
    EXPECT_TRUE(history->items().isEmpty());
    EXPECT_EQ(readAll(file()), QByteArray("[\n\n]"));

    history->setItems({});
    EXPECT_EQ(changed.count(), 5) << "setting an equal list notifies nobody";
}

// Observers of a long history follow a new dictation, a star or a link by what the store says of
// it: each says so to its own notification only. Anything else is unknown, and so is a change made
// while observers are being told of another (a view that follows it alone would miss the first).
TEST_F(TranscriptHistoryTest, EachChangeSaysWhatItChangedToItsOwnNotificationOnly)
{
    using Kind = TranscriptHistory::Change::Kind;
    auto history = open();
    const Item older = makeItem(QStringLiteral("older"), 1);
    history->insert(older);
    struct Seen {
        quint64 revision;
        Kind kind;
        qsizetype index;
        bool current; // the change names this notification
    };
    QList<Seen> seen;
    QObject::connect(history.get(), &TranscriptHistory::itemsChanged, [&]() {
        const auto &change = history->lastChange();
        seen.append({ history->revision(), change.kind, change.index, change.revision == history->revision() });
    });
    const quint64 start = history->revision();

    const Item newest = makeItem(QStringLiteral("newest"), 2);
    history->insert(newest);
    history->setFavorite(true, older.id);
    history->setFavorite(true, QUuid::createUuid()); // nothing found: no change, no notification
    history->attachRemoteID(QStringLiteral("r1"), older.id);
    history->remove(newest);
    history->prepend(makeItem(QStringLiteral("again"), 3));
    history->mergeRemote(makeItem(QStringLiteral("fetched"), 0, 3.0, QStringLiteral("r9")));
    const QList<Seen> expected {
        { start + 1, Kind::Prepended, 0, true },
        { start + 2, Kind::Updated, 1, true },
        { start + 3, Kind::Updated, 1, true },
        { start + 4, Kind::Unknown, 0, false },
        { start + 5, Kind::Prepended, 0, true },
        { start + 6, Kind::Unknown, 0, false },
    };
    ASSERT_EQ(seen.size(), expected.size());
    for (qsizetype i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].revision, expected[i].revision);
        EXPECT_EQ(seen[i].kind, expected[i].kind);
        if (expected[i].kind != Kind::Unknown) {
            EXPECT_EQ(seen[i].index, expected[i].index);
        }
        EXPECT_EQ(seen[i].current, expected[i].current);
    }

    // A change made by an observer while others are told of the one before: the later observers
    // hear of both as the second, two revisions on, which no one may follow alone.
    seen.clear();
    const quint64 before = history->revision();
    bool nested = false;
    auto reacting = std::make_unique<QObject>();
    QObject::connect(history.get(), &TranscriptHistory::itemsChanged, reacting.get(), [&]() {
        if (std::exchange(nested, true))
            return;
        history->prepend(makeItem(QStringLiteral("nested"), 5));
    });
    QList<quint64> laterRevisions;
    QObject::connect(
        history.get(), &TranscriptHistory::itemsChanged, [&]() { laterRevisions.append(history->revision()); });
    history->prepend(makeItem(QStringLiteral("outer"), 4));
    EXPECT_EQ(laterRevisions, (QList<quint64> { before + 2, before + 2 }));
}

// --- Merging ------------------------------------------------------------------------------------

Item remoteRecord(const QString &text, double createdAt, double duration, const QString &remoteID)
{
    Item item = makeItem(text, createdAt, duration, remoteID);
    item.deviceLabel = QStringLiteral("Laptop");
    return item;
}

TEST_F(TranscriptHistoryTest, MergeAdoptsAnUnsyncedLocalItemOnlyWithinTheWindows)
{
    const QString nfc = QStringLiteral("caf\u00e9");
    const QString nfd = QStringLiteral("cafe\u0301");
    struct Row {
        const char *name;
        QString localText;
        double localCreatedAt;
        double localDuration;
        QString remoteText;
        bool adopts;
    };
    // The remote record is created at 100.0 s and lasts 5.0 s.
    const QList<Row> rows = {
        { "identical", QStringLiteral("hi"), 100, 5, QStringLiteral("hi"), true },
        { "5.0 s earlier and 2.0 s shorter", QStringLiteral("hi"), 95, 3, QStringLiteral("hi"), true },
        { "5.0 s later and 2.0 s longer", QStringLiteral("hi"), 105, 7, QStringLiteral("hi"), true },
        { "5.01 s apart", QStringLiteral("hi"), 94.99, 5, QStringLiteral("hi"), false },
        { "2.01 s shorter", QStringLiteral("hi"), 100, 2.99, QStringLiteral("hi"), false },
        { "canonically equivalent text", nfd, 100, 5, nfc, true },
        { "case differs", QStringLiteral("Hi"), 100, 5, QStringLiteral("hi"), false },
        { "white space differs", QStringLiteral("hi "), 100, 5, QStringLiteral("hi"), false },
    };
    for (const Row &row : rows) {
        QDir(path()).removeRecursively();
        auto history = open();
        Item local = makeItem(row.localText, row.localCreatedAt, row.localDuration);
        local.favorite = true;
        local.deviceLabel = QStringLiteral("Mine");
        history->insert(local);
        Item remote = remoteRecord(row.remoteText, 100, 5, QStringLiteral("r1"));
        history->mergeRemote(remote);

        if (row.adopts) {
            ASSERT_EQ(history->items().size(), 1) << row.name;
            const Item &merged = history->items()[0];
            EXPECT_EQ(merged.id, local.id) << row.name;
            EXPECT_EQ(merged.text, local.text) << row.name;
            EXPECT_EQ(merged.createdAt, local.createdAt) << row.name;
            EXPECT_EQ(merged.remoteID, QStringLiteral("r1")) << row.name;
            EXPECT_EQ(merged.deviceLabel, QStringLiteral("Mine")) << row.name;
            EXPECT_FALSE(merged.favorite) << row.name << ": takes the remote favourite";
        } else {
            ASSERT_EQ(history->items().size(), 2) << row.name;
            EXPECT_TRUE(history->items().contains(local)) << row.name;
        }
    }
}

TEST_F(TranscriptHistoryTest, MergeOfAKnownRecordCopiesOnlyItsFavourite)
{
    auto history = open();
    Item local = makeItem(QStringLiteral("local text"), 50, 1, QStringLiteral("r1"));
    history->insert(local);
    history->flush();
    const QByteArray before = readAll(file());
    QSignalSpy changed(history.get(), &TranscriptHistory::itemsChanged);

    history->mergeRemote(remoteRecord(QStringLiteral("other text"), 10, 9, QStringLiteral("r1")));
    history->flush();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(readAll(file()), before);

    Item starred = remoteRecord(QStringLiteral("other text"), 10, 9, QStringLiteral("r1"));
    starred.favorite = true;
    history->mergeRemote(starred);
    local.favorite = true;
    EXPECT_EQ(history->items(), QList<Item> { local });
    EXPECT_EQ(changed.count(), 1);

    Item unlinked = starred;
    unlinked.remoteID.reset();
    history->mergeRemote(unlinked); // no remote id: ignored
    EXPECT_EQ(history->items().size(), 1);
}

TEST_F(TranscriptHistoryTest, MergeAdoptsTheFrontmostCandidateAndTakesTheRemoteLabelWhenItHasNone)
{
    auto history = open();
    const Item back = makeItem(QStringLiteral("same"), 99);
    const Item front = makeItem(QStringLiteral("same"), 101);
    history->insert(back);
    history->insert(front);
    history->mergeRemote(remoteRecord(QStringLiteral("same"), 100, 3, QStringLiteral("r1")));
    EXPECT_EQ(history->items()[0].remoteID, QStringLiteral("r1"));
    EXPECT_EQ(history->items()[0].deviceLabel, QStringLiteral("Laptop"));
    EXPECT_FALSE(history->items()[1].remoteID.has_value());
}

TEST_F(TranscriptHistoryTest, MergeInsertsNewRecordsInStableNewestFirstOrder)
{
    auto history = open();
    const Item newest = makeItem(QStringLiteral("n"), 300), middle = makeItem(QStringLiteral("m"), 200),
               oldest = makeItem(QStringLiteral("o"), 100);
    history->setItems({ newest, middle, oldest });

    const Item older = remoteRecord(QStringLiteral("older"), 50, 1, QStringLiteral("a"));
    const Item tie = remoteRecord(QStringLiteral("tie"), 200, 1, QStringLiteral("b"));
    history->mergeRemote(older);
    history->mergeRemote(tie);
    QStringList order;
    for (const Item &item : history->items())
        order.append(item.text);
    EXPECT_EQ(order, (QStringList { "n", "tie", "m", "o", "older" }));

    // A list out of date order (as a file may hold) is sorted as a whole, stably.
    history->setItems({ oldest, newest, middle });
    history->mergeRemote(remoteRecord(QStringLiteral("x"), 200, 1, QStringLiteral("c")));
    order.clear();
    for (const Item &item : history->items())
        order.append(item.text);
    EXPECT_EQ(order, (QStringList { "n", "x", "m", "o" }));

    // A page merged at once ends as the same records merged one by one, with one notification.
    const QList<Item> page = { remoteRecord(QStringLiteral("t"), 200, 1, QStringLiteral("b")),
        remoteRecord(QStringLiteral("m"), 200, 3, QStringLiteral("d")), older, tie };
    history->setItems({ newest, middle, oldest });
    for (const Item &record : page)
        history->mergeRemote(record);
    const QList<Item> oneByOne = history->items().toList();
    history->setItems({ newest, middle, oldest });
    QSignalSpy changed(history.get(), &TranscriptHistory::itemsChanged);
    history->mergeRemote(page);
    EXPECT_EQ(history->items(), oneByOne);
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(TranscriptHistoryTest, PruneDropsOnlyMissingLinkedItemsInsideTheWindow)
{
    auto history = open();
    history->setItems({
        makeItem(QStringLiteral("kept: fetched"), 500, 1, QStringLiteral("r1")),
        makeItem(QStringLiteral("dropped: missing, newer"), 400, 1, QStringLiteral("gone")),
        makeItem(QStringLiteral("kept: unsynced"), 300),
        makeItem(QStringLiteral("dropped: missing, same time as oldest"), 200, 1, QStringLiteral("gone2")),
        makeItem(QStringLiteral("kept: older than the window"), 100, 1, QStringLiteral("old")),
    });
    QSignalSpy changed(history.get(), &TranscriptHistory::itemsChanged);
    history->pruneRemoteLinked({ QStringLiteral("r1") }, at(200));
    QStringList left;
    for (const Item &item : history->items())
        left.append(item.text);
    EXPECT_EQ(left, (QStringList { "kept: fetched", "kept: unsynced", "kept: older than the window" }));
    EXPECT_EQ(changed.count(), 1);
    history->flush();
    EXPECT_EQ(onDisk(), history->items());
}

// --- Shared facts -------------------------------------------------------------------------------

TEST_F(TranscriptHistoryTest, UnsyncedItemsAreTheFrontmostWithoutRemoteId)
{
    auto history = open();
    QList<Item> items;
    for (int i = 0; i < 500; ++i)
        items.append(makeItem(QStringLiteral("u%1").arg(i), 1000 - i, 1,
            i % 5 == 0 ? std::optional<QString>(QStringLiteral("r%1").arg(i)) : std::nullopt));
    history->setItems(items);
    const auto unsynced = history->unsyncedItems(200);
    ASSERT_EQ(unsynced.size(), 200);
    EXPECT_EQ(unsynced.first().text, QStringLiteral("u1"));
    EXPECT_EQ(unsynced.last().text, QStringLiteral("u249"));
    EXPECT_TRUE(history->unsyncedItems(0).isEmpty());
}

TEST_F(TranscriptHistoryTest, SavingIsEnabledUntilTurnedOff)
{
    auto history = open();
    EXPECT_TRUE(history->isSavingEnabled());
    history->setSavingEnabled(false);
    EXPECT_FALSE(history->isSavingEnabled());
    // A value read back from the settings file arrives as text.
    m_defaults.setValue(TranscriptHistory::saveDictationsEnabledKey, QStringLiteral("true"));
    EXPECT_TRUE(history->isSavingEnabled());
    m_defaults.setValue(TranscriptHistory::saveDictationsEnabledKey, QStringLiteral("false"));
    EXPECT_FALSE(history->isSavingEnabled());
}

TEST(TranscriptHistoryDeviceLabel, PrettyHostNameThenHostNameThenMac)
{
    struct Row {
        QString machineInfo;
        QString hostName;
        QString expected;
    };
    const QList<Row> rows = {
        { QStringLiteral("PRETTY_HOSTNAME=\"Ada's Desk\"\nCHASSIS=laptop\n"), QStringLiteral("ada-desk"),
            QStringLiteral("Ada's Desk") },
        { QStringLiteral("PRETTY_HOSTNAME='  Spaced  '\n"), QStringLiteral("h"), QStringLiteral("Spaced") },
        { QStringLiteral("PRETTY_HOSTNAME=\"Quote \\\" inside\"\n"), QStringLiteral("h"),
            QStringLiteral("Quote \" inside") },
        { QStringLiteral("PRETTY_HOSTNAME=\"   \"\n"), QStringLiteral("  box \n"), QStringLiteral("box") },
        { QString(), QStringLiteral("box"), QStringLiteral("box") },
        { QString(), QStringLiteral(" \t\n"), QStringLiteral("Mac") },
        { QString(), QString(), QStringLiteral("Mac") },
    };
    for (const Row &row : rows)
        EXPECT_EQ(TranscriptHistory::deviceLabelFrom(row.machineInfo, row.hostName), row.expected)
            << row.machineInfo.toStdString();
    EXPECT_FALSE(TranscriptHistory::defaultDeviceLabel().isEmpty());
}

} // namespace

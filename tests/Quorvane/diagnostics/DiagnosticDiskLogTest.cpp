#include "DiagnosticsFixture.h"

#include "Quorvane/diagnostics/CrashCapture.h"
#include "Quorvane/diagnostics/Log.h"
#include "platform/linux/SystemClock.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace quorvane;
using namespace std::chrono_literals;

namespace {

DiagnosticLogEntry entry(const QString &msg)
{
    return DiagnosticLogEntry { QStringLiteral("2025-03-01T10:20:30.123Z"), QStringLiteral("info"),
        QStringLiteral("test"), msg, std::nullopt, std::nullopt };
}

void setAge(const QString &path, platform::TimePoint now, std::chrono::hours age)
{
    const auto when = std::chrono::duration_cast<std::chrono::seconds>((now - age).time_since_epoch()).count();
    struct timespec times[2] = { { when, 0 }, { when, 0 } };
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

void touch(const QString &path, const QByteArray &content = "x")
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QStringList listing(const QString &dir)
{
    QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

} // namespace

using DiagnosticDiskLogTest = quorvane::test::DiagnosticsTest;

TEST_F(DiagnosticDiskLogTest, RotatesOnlyOnceTheFileReachesTenMebibytes)
{
    const QByteArray line = entry(QStringLiteral("x")).toJsonLine() + '\n';
    const QString active = diskLog->activeFilePath();
    diskLog->queue().flush();

    // One byte short of the limit after the write: stays.
    ASSERT_EQ(truncate(QFile::encodeName(active).constData(), DiagnosticDiskLog::maxFileBytes - 1 - line.size()), 0);
    diskLog->write(entry(QStringLiteral("x")));
    diskLog->queue().flush();
    EXPECT_EQ(QFileInfo(active).size(), DiagnosticDiskLog::maxFileBytes - 1);
    EXPECT_EQ(listing(logDir()), QStringList { DiagnosticDiskLog::activeFileName });

    // Exactly at the limit after the write: archived under the rotation time, a new file starts.
    ASSERT_EQ(truncate(QFile::encodeName(active).constData(), DiagnosticDiskLog::maxFileBytes - line.size()), 0);
    diskLog->write(entry(QStringLiteral("x")));
    diskLog->write(entry(QStringLiteral("after rotation")));
    diskLog->queue().flush();
    EXPECT_EQ(listing(logDir()),
        (QStringList {
            QStringLiteral("Quorvane-diag-2025-03-01T10-20-30-123Z.log"), DiagnosticDiskLog::activeFileName }));
    EXPECT_EQ(QFileInfo(QDir(logDir()).filePath(QStringLiteral("Quorvane-diag-2025-03-01T10-20-30-123Z.log"))).size(),
        DiagnosticDiskLog::maxFileBytes);
    const auto lines = diskLog->recentLines(5);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].msg, QStringLiteral("after rotation"));
}

TEST_F(DiagnosticDiskLogTest, FailedArchiveMoveKeepsTheActiveFile)
{
    diskLog->write(entry(QStringLiteral("precious")));
    diskLog->queue().flush();
    // A non-empty folder at the archive's name makes the move fail.
    const QString blocker = QDir(logDir()).filePath(QStringLiteral("Quorvane-diag-2025-03-01T10-20-30-123Z.log"));
    ASSERT_TRUE(QDir().mkpath(blocker + QStringLiteral("/inside")));
    const QString active = diskLog->activeFilePath();
    const qint64 size = QFileInfo(active).size();
    const QByteArray line = entry(QStringLiteral("x")).toJsonLine() + '\n';
    ASSERT_EQ(truncate(QFile::encodeName(active).constData(), DiagnosticDiskLog::maxFileBytes - line.size()), 0);
    diskLog->write(entry(QStringLiteral("x")));
    diskLog->queue().flush();

    QFile file(active);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.read(size).contains("precious"));
    EXPECT_GE(file.size(), DiagnosticDiskLog::maxFileBytes);
    EXPECT_TRUE(QFileInfo(blocker).isDir());
}

// A failed move is not tried again on every write (each try closes, renames, reopens and scans the
// folder), and while it keeps failing the active file stops growing at its cap.
TEST_F(DiagnosticDiskLogTest, FailedArchiveMoveIsRetriedAfterADelayAndTheFileIsCapped)
{
    const QString archiveName = QStringLiteral("Quorvane-diag-2025-03-01T10-20-30-123Z.log");
    const QString blocker = QDir(logDir()).filePath(archiveName);
    ASSERT_TRUE(QDir().mkpath(blocker + QStringLiteral("/inside")));
    const QString active = diskLog->activeFilePath();
    const QByteArray line = entry(QStringLiteral("x")).toJsonLine() + '\n';
    diskLog->queue().flush();
    ASSERT_EQ(truncate(QFile::encodeName(active).constData(), DiagnosticDiskLog::maxFileBytes - line.size()), 0);
    diskLog->write(entry(QStringLiteral("x"))); // reaches the limit: the move fails
    diskLog->queue().flush();
    ASSERT_TRUE(QFileInfo(blocker).isDir());

    // The way is clear now, but within the delay no write tries the move again.
    ASSERT_TRUE(QDir(blocker).removeRecursively());
    diskLog->write(entry(QStringLiteral("y")));
    diskLog->queue().flush();
    EXPECT_FALSE(QFileInfo::exists(blocker));
    EXPECT_EQ(QFileInfo(active).size(), DiagnosticDiskLog::maxFileBytes + line.size());

    // Still failing (the folder is back, for the next attempt's name too) and at the cap: the
    // entry is dropped rather than the file growing further.
    time.advance(DiagnosticDiskLog::rotationRetryDelay);
    const QString laterName = QStringLiteral("Quorvane-diag-2025-03-01T10-21-30-123Z.log");
    ASSERT_TRUE(QDir().mkpath(QDir(logDir()).filePath(laterName) + QStringLiteral("/inside")));
    ASSERT_EQ(truncate(QFile::encodeName(active).constData(), DiagnosticDiskLog::maxActiveFileBytes - 10), 0);
    diskLog->write(entry(QStringLiteral("dropped")));
    diskLog->queue().flush();
    EXPECT_LE(QFileInfo(active).size(), DiagnosticDiskLog::maxActiveFileBytes);

    // Once the delay has passed again and the move works, the file is archived and a new one starts.
    ASSERT_TRUE(QDir(QDir(logDir()).filePath(laterName)).removeRecursively());
    time.advance(DiagnosticDiskLog::rotationRetryDelay);
    diskLog->write(entry(QStringLiteral("dropped too")));
    diskLog->write(entry(QStringLiteral("fresh")));
    const auto lines = diskLog->recentLines(5);
    EXPECT_TRUE(
        QFileInfo(QDir(logDir()).filePath(QStringLiteral("Quorvane-diag-2025-03-01T10-22-30-123Z.log"))).isFile());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].msg, QStringLiteral("fresh"));
}

// After a crash the last line may be half written; the next launch's first entry must still be a
// line of its own.
TEST_F(DiagnosticDiskLogTest, TornLastLineDoesNotSwallowTheNextEntry)
{
    const QString dir = path() + QStringLiteral("/torn");
    QDir().mkpath(dir);
    touch(QDir(dir).filePath(DiagnosticDiskLog::activeFileName),
        entry(QStringLiteral("before")).toJsonLine() + "\n{\"ts\":\"2025-03-01T10:20");
    DiagnosticDiskLog reopened(dir, time);
    reopened.write(entry(QStringLiteral("next launch")));
    const auto lines = reopened.recentLines(10);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].msg, QStringLiteral("before"));
    EXPECT_EQ(lines[1].msg, QStringLiteral("next launch"));
}

// The log holds the user's diagnostics: its folder is the user's alone, whether it was made here
// or already existed with wider access.
TEST_F(DiagnosticDiskLogTest, LogFolderIsOwnerOnly)
{
    const QString made = path() + QStringLiteral("/made/logs");
    const QString existing = path() + QStringLiteral("/existing");
    ASSERT_TRUE(QDir().mkpath(existing));
    ASSERT_EQ(chmod(QFile::encodeName(existing).constData(), 0755), 0);
    for (const QString &dir : { made, existing }) {
        DiagnosticDiskLog log(dir, time);
        log.queue().flush();
        struct stat info {
        };
        ASSERT_EQ(stat(QFile::encodeName(dir).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << dir.toStdString();
    }
}

TEST_F(DiagnosticDiskLogTest, PruningKeepsTwoNewestRecentArchivesAndOnlyDeletesRegularFiles)
{
    diskLog.reset();
    DiagnosticLogBuffer::setShared(nullptr);
    QDir().mkpath(logDir());
    const auto now = time.now();
    const QString dir = logDir();
    touch(dir + QStringLiteral("/a-1day.log"));
    touch(dir + QStringLiteral("/b-2days.log"));
    touch(dir + QStringLiteral("/c-3days.log"));
    touch(dir + QStringLiteral("/other-name.txt"));
    touch(dir + QStringLiteral("/.hidden"));
    QDir().mkpath(dir + QStringLiteral("/old-folder/inner"));
    setAge(dir + QStringLiteral("/a-1day.log"), now, 24h);
    setAge(dir + QStringLiteral("/b-2days.log"), now, 48h);
    setAge(dir + QStringLiteral("/c-3days.log"), now, 72h);
    setAge(dir + QStringLiteral("/other-name.txt"), now, 8 * 24h);
    setAge(dir + QStringLiteral("/.hidden"), now, 30 * 24h);
    setAge(dir + QStringLiteral("/old-folder"), now, 30 * 24h);

    diskLog = std::make_unique<DiagnosticDiskLog>(dir, time);
    diskLog->queue().flush();

    EXPECT_EQ(listing(dir),
        (QStringList { QStringLiteral(".hidden"), DiagnosticDiskLog::activeFileName, QStringLiteral("a-1day.log"),
            QStringLiteral("b-2days.log"), QStringLiteral("old-folder") }));
}

TEST_F(DiagnosticDiskLogTest, RecentLinesReturnsTheTailSkippingBadLines)
{
    EXPECT_TRUE(diskLog->recentLines(0).isEmpty());
    for (int i = 0; i < 50; ++i)
        diskLog->write(entry(QString::number(i)));
    auto lines = diskLog->recentLines(200);
    ASSERT_EQ(lines.size(), 50);
    EXPECT_EQ(lines.front().msg, QStringLiteral("0"));
    EXPECT_EQ(lines.back().msg, QStringLiteral("49"));
    EXPECT_TRUE(diskLog->recentLines(0).isEmpty());

    diskLog->queue().sync([&]() {
        QFile file(diskLog->activeFilePath());
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("{broken\n");
    });
    for (int i = 50; i < 300; ++i)
        diskLog->write(entry(QString::number(i)));
    lines = diskLog->recentLines(200);
    EXPECT_EQ(lines.size(), 200);
    EXPECT_EQ(lines.front().msg, QStringLiteral("100"));

    diskLog->queue().sync([&]() {
        QFile file(diskLog->activeFilePath());
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("{broken\n");
    });
    for (int i = 300; i < 350; ++i)
        diskLog->write(entry(QString::number(i)));
    lines = diskLog->recentLines(200);
    EXPECT_EQ(lines.size(), 199);
    EXPECT_EQ(lines.back().msg, QStringLiteral("349"));
}

TEST_F(DiagnosticDiskLogTest, TwoWritersOnOneFileLoseNoLines)
{
    DiagnosticDiskLog second(logDir(), time);
    for (int i = 0; i < 200; ++i) {
        diskLog->write(entry(QStringLiteral("a%1").arg(i)));
        second.write(entry(QStringLiteral("b%1").arg(i)));
    }
    second.queue().flush();
    const auto lines = diskLog->recentLines(1000);
    EXPECT_EQ(lines.size(), 400);
    QFile file(diskLog->activeFilePath());
    EXPECT_EQ((QFileInfo(file).permissions() & (QFile::ReadOther | QFile::ReadGroup)), 0);
}

class CrashCaptureTest : public quorvane::test::TempDirTest
{
protected:
    // Runs in the forked child: a real buffer over a disk log in the test's folder.
    void armAndCrash(const std::function<void()> &crash)
    {
        static platform::SystemClock clock;
        static platform::InMemoryDefaults defaults;
        static platform::RecordingSystemLog systemLog;
        auto *disk = new DiagnosticDiskLog(path(), clock);
        auto *buffer
            = new DiagnosticLogBuffer(DiagnosticLogBuffer::Dependencies { &defaults, &clock, &systemLog, disk });
        DiagnosticLogBuffer::setShared(buffer);
        CrashCapture::install();
        CrashCapture::install();
        crash();
    }

    DiagnosticLogEntry lastEntry()
    {
        platform::SystemClock clock;
        DiagnosticDiskLog reader(path(), clock);
        const auto lines = reader.recentLines(10);
        if (lines.isEmpty())
            return {};
        return lines.back();
    }
};

TEST_F(CrashCaptureTest, FatalSignalIsRecordedThenTheProcessDiesByIt)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(armAndCrash([]() { std::raise(SIGSEGV); }), ::testing::KilledBySignal(SIGSEGV), "");
    const auto last = lastEntry();
    EXPECT_EQ(last.level, QStringLiteral("error"));
    EXPECT_EQ(last.category, QStringLiteral("crash"));
    EXPECT_TRUE(last.msg.startsWith(QStringLiteral("fatal signal %1 (").arg(SIGSEGV))) << last.msg.toStdString();
    EXPECT_TRUE(last.msg.contains(QStringLiteral("\n  "))) << "stack lines missing";
}

namespace {
void throwSomething(bool withReason)
{
    if (withReason)
        throw std::runtime_error("disk full");
    throw 42;
}

// Nothing catches what the call throws: it reaches the terminate handler.
void throwUnhandled(bool withReason) noexcept
{
    void (*volatile thrower)(bool) = throwSomething;
    thrower(withReason);
}
} // namespace

TEST_F(CrashCaptureTest, UncaughtExceptionIsRecordedOnce)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(armAndCrash([]() { throwUnhandled(true); }), ::testing::KilledBySignal(SIGABRT), "");
    const auto last = lastEntry();
    EXPECT_EQ(last.category, QStringLiteral("crash"));
    // The type name's "::" reads as an IPv6 fragment to the redaction, like any other "::" in a message.
    EXPECT_TRUE(last.msg.startsWith(QStringLiteral("uncaught NSException name=std<ipv6-redacted>runtime_error "
                                                   "reason=disk full\n  ")))
        << last.msg.toStdString();

    platform::SystemClock clock;
    DiagnosticDiskLog reader(path(), clock);
    EXPECT_EQ(reader.recentLines(10).size(), 1) << "the abort after the exception was recorded again";
}

TEST_F(CrashCaptureTest, ExceptionWithoutReasonSaysSo)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(armAndCrash([]() { throwUnhandled(false); }), ::testing::KilledBySignal(SIGABRT), "");
    EXPECT_TRUE(lastEntry().msg.startsWith(QStringLiteral("uncaught NSException name=int reason=<no reason>")));
}

namespace {
// A system log whose write never returns: a crash handler that logs through it cannot finish.
class HangingSystemLog final : public platform::SystemLog
{
public:
    bool isEnabled(const QString &, const QString &, platform::SystemLogType) const override { return true; }
    void write(const QString &, const QString &, platform::SystemLogType, const QString &) override
    {
        for (;;)
            pause();
    }
};
} // namespace

// A handler that cannot finish (a lock it needs is held, here a log write that never returns)
// must not leave a hung process behind: the deadline ends it. A watchdog thread ends the child
// with its own code, so a handler without a deadline fails the test instead of hanging it.
TEST_F(CrashCaptureTest, AHandlerThatCannotFinishEndsByTheDeadline)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::thread([] {
                std::this_thread::sleep_for(std::chrono::seconds(30));
                std::_Exit(42);
            }).detach();
            static platform::SystemClock clock;
            static platform::InMemoryDefaults defaults;
            static HangingSystemLog systemLog;
            auto *buffer
                = new DiagnosticLogBuffer(DiagnosticLogBuffer::Dependencies { &defaults, &clock, &systemLog, nullptr });
            DiagnosticLogBuffer::setShared(buffer);
            CrashCapture::install();
            std::raise(SIGSEGV);
        },
        ::testing::KilledBySignal(SIGALRM), "");
}

TEST_F(CrashCaptureTest, BrokenPipeIsNotACrash)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(armAndCrash([]() {
        int fds[2];
        if (pipe(fds) != 0)
            std::_Exit(3);
        close(fds[0]);
        const bool failed = write(fds[1], "x", 1) < 0;
        std::_Exit(failed ? 0 : 4);
    }),
        ::testing::ExitedWithCode(0), "");
}

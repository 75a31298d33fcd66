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
#include <unistd.h>

using namespace quorvane;
using namespace std::chrono_literals;

namespace {

DiagnosticLogEntry entry(const QString &msg)
{
    return DiagnosticLogEntry{QStringLiteral("2025-03-01T10:20:30.123Z"), QStringLiteral("info"), QStringLiteral("test"),
                              msg, std::nullopt, std::nullopt};
}

void setAge(const QString &path, platform::TimePoint now, std::chrono::hours age)
{
    const auto when = std::chrono::duration_cast<std::chrono::seconds>((now - age).time_since_epoch()).count();
    struct timespec times[2] = {{when, 0}, {when, 0}};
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
    EXPECT_EQ(listing(logDir()), QStringList{DiagnosticDiskLog::activeFileName});

    // Exactly at the limit after the write: archived under the rotation time, a new file starts.
    ASSERT_EQ(truncate(QFile::encodeName(active).constData(), DiagnosticDiskLog::maxFileBytes - line.size()), 0);
    diskLog->write(entry(QStringLiteral("x")));
    diskLog->write(entry(QStringLiteral("after rotation")));
    diskLog->queue().flush();
    EXPECT_EQ(listing(logDir()),
              (QStringList{QStringLiteral("Quorvane-diag-2025-03-01T10-20-30-123Z.log"), DiagnosticDiskLog::activeFileName}));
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

    EXPECT_EQ(listing(dir), (QStringList{QStringLiteral(".hidden"), DiagnosticDiskLog::activeFileName,
                                         QStringLiteral("a-1day.log"), QStringLiteral("b-2days.log"),
                                         QStringLiteral("old-folder")}));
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
        auto *buffer = new DiagnosticLogBuffer(DiagnosticLogBuffer::Dependencies{&defaults, &clock, &systemLog, disk});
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

TEST_F(CrashCaptureTest, BrokenPipeIsNotACrash)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        armAndCrash([]() {
            int fds[2];
            if (pipe(fds) != 0)
                std::_Exit(3);
            close(fds[0]);
            const bool failed = write(fds[1], "x", 1) < 0;
            std::_Exit(failed ? 0 : 4);
        }),
        ::testing::ExitedWithCode(0), "");
}

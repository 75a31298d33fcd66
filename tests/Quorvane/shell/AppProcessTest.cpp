// The app's own program, run as separate processes: the informational options, the hand-over
// from a second start to the running copy, and a start after a copy was killed.
#include "platform/linux/LocalSocketSingleInstance.h"
#include "tests/support/EndsWithTheTest.h"
#include "tests/support/IdleSenders.h"
#include "tests/support/RunTask.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <functional>

#include <sys/resource.h>

using namespace std::chrono_literals;
using quorvane::test::connectIdle;
using quorvane::test::turnedAwayBusy;
using quorvane::test::waitUntil;

namespace {

// The app writes this line to stderr when its launch sequence has run. Tests wait for it before
// talking to the copy.
const QString readyLine = QStringLiteral("applicationDidFinishLaunching: AppDelegate.shared set");

// Each test gets a private temporary root. All XDG folders and the instance folder point into it,
// so copies in different tests never find each other or touch the user's files.
class AppProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        m_environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                 "XDG_RUNTIME_DIR", "QUORVANE_INSTANCE_DIR" }) {
            const QString dir = m_root.filePath(QLatin1String(name));
            ASSERT_TRUE(QDir().mkpath(dir));
            // Owner-only access. The XDG base directory rules require this for the runtime
            // directory.
            QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            m_environment.insert(QLatin1String(name), dir);
        }
        // Offscreen platform, so running copies need no display.
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Nothing listens there: the services' requests fail at once instead of leaving the machine.
        for (const char *name : { "QUORVANE_PRODUCT_API_URL", "QUORVANE_IDENTITY_URL", "QUORVANE_AUTHORITY_URL" })
            m_environment.insert(QLatin1String(name), QStringLiteral("http://127.0.0.1:9"));
        // Inherited activation tokens are dropped. Only the test that sets XDG_ACTIVATION_TOKEN
        // itself then sees activation reported.
        m_environment.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
        m_environment.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
    }

    void TearDown() override
    {
        // Kills anything still running and waits up to 5 s for each, so no copy outlives its test
        // holding the socket.
        for (auto &process : m_processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    // Each process lives in a unique_ptr in m_processes. The returned reference therefore stays
    // valid as the vector grows.
    QProcess &start(
        const QStringList &arguments, QProcessEnvironment environment, std::function<void()> inChild = nullptr)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        // inChild goes to endWithTheTest with the process before it starts. The flood test passes
        // a hook that lowers the open-file limit.
        quorvane::test::endWithTheTest(*process, std::move(inChild));
        // QUORVANE_APP_PROGRAM names the app's program to run.
        process->start(QStringLiteral(QUORVANE_APP_PROGRAM), arguments);
        m_processes.push_back(std::move(process));
        return *m_processes.back();
    }
    QProcess &start(const QStringList &arguments) { return start(arguments, m_environment); }

    /// Starts a copy and waits until its launch sequence runs.
    QProcess &startRunningCopy(std::function<void()> inChild = nullptr)
    {
        // Waits up to 60 s for the ready line. On failure everything read from stderr is printed.
        QProcess &copy = start({ QStringLiteral("--background") }, m_environment, std::move(inChild));
        EXPECT_TRUE(waitUntil([&]() { return errorOutput(copy).contains(readyLine); }, 60s))
            << qPrintable(errorOutput(copy));
        return copy;
    }

    /// Everything the process wrote to stderr so far.
    QString errorOutput(QProcess &process)
    {
        // readAllStandardError drains the buffer. Text is kept per process so later calls still
        // see earlier output.
        auto &seen = m_stderr[&process];
        seen += QString::fromUtf8(process.readAllStandardError());
        return seen;
    }

    static bool finishes(QProcess &process, std::chrono::milliseconds timeout = 30s)
    {
        // Polls the state. Returns false if the process still runs when the timeout, 30 s by
        // default, ends.
        return waitUntil([&]() { return process.state() == QProcess::NotRunning; }, timeout);
    }

    [[nodiscard]] QString socketPath() const
    {
        // Derives the socket path from the instance folder with the same function the app's
        // single-instance code uses.
        return quorvane::platform::LocalSocketSingleInstance::socketPath(
            m_environment.value(QStringLiteral("QUORVANE_INSTANCE_DIR")));
    }

    // An environment where building the app would abort: no display for the X11 platform.
    [[nodiscard]] QProcessEnvironment withoutDisplay() const
    {
        QProcessEnvironment environment = m_environment;
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.remove(QStringLiteral("DISPLAY"));
        // With both display variables gone, no X11 or Wayland display can be reached.
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return environment;
    }

    // Removed with its contents when the fixture is destroyed, which is QTemporaryDir's default.
    QTemporaryDir m_root;
    QProcessEnvironment m_environment;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    // Keyed by process address, which stays stable because each QProcess is held by pointer.
    std::map<QProcess *, QString> m_stderr;
};

} // namespace

TEST_F(AppProcessTest, VersionAndHelpPrintAndExitWithoutADisplay)
{
    // Informational options must work without a display: exit code 0 and the expected text at the
    // start of stdout.
    QProcess &version = start({ QStringLiteral("--version") }, withoutDisplay());
    ASSERT_TRUE(finishes(version));
    EXPECT_EQ(version.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(version.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(version.readAllStandardOutput()).startsWith(QStringLiteral("Quorvane ")));

    QProcess &help = start({ QStringLiteral("--help") }, withoutDisplay());
    ASSERT_TRUE(finishes(help));
    EXPECT_EQ(help.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(help.readAllStandardOutput()).startsWith(QStringLiteral("Usage: quorvane")));
}

TEST_F(AppProcessTest, WithoutADisplayTheAppSaysSoInOneSentenceAndExitsWithOne)
{
    // Started over SSH or on a text console: no display, and no platform chosen.
    QProcessEnvironment environment = withoutDisplay();
    // With no platform named, the app chooses one itself, as it would in a real session.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("WAYLAND_SOCKET"));
    // Checked both for a plain start and for a background start.
    for (const QStringList &arguments : { QStringList {}, QStringList { QStringLiteral("--background") } }) {
        SCOPED_TRACE(qPrintable(arguments.join(QLatin1Char(' '))));
        QProcess &app = start(arguments, environment);
        ASSERT_TRUE(finishes(app));
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << qPrintable(errorOutput(app));
        EXPECT_EQ(app.exitCode(), 1) << qPrintable(errorOutput(app));
        const QString said = errorOutput(app);
        EXPECT_TRUE(said.contains(
            QStringLiteral("Quorvane needs a graphical session, but no X11 or Wayland display can be reached (start "
                           "it from your desktop, or set DISPLAY or WAYLAND_DISPLAY).\n")))
            << qPrintable(said);
        // Qt's own connection error must not reach the user, only the app's single sentence.
        EXPECT_FALSE(said.contains(QStringLiteral("could not connect to display"))) << qPrintable(said);
    }
}

TEST_F(AppProcessTest, ASecondStartHandsItsUrlAndAReopenToTheRunningCopyAndEnds)
{
    QProcess &running = startRunningCopy();
    // The addresses the test points elsewhere are named at start (the log hides the addresses).
    EXPECT_TRUE(errorOutput(running).contains(
        QStringLiteral("launch: QUORVANE_* overrides in effect: PRODUCT_API_URL=http://<ipv4-redacted>:9, "
                       "IDENTITY_URL=http://<ipv4-redacted>:9, AUTHORITY_URL=http://<ipv4-redacted>:9, INSTANCE_DIR=")))
        << qPrintable(errorOutput(running));

    // The later starts could not even open a display: they end before building anything.
    QProcess &redirect = start({ QStringLiteral("quorvane://auth/callback?code=c0de&state=st4te") }, withoutDisplay());
    // The second start only hands its URL over, so it exits normally with code 0 even without a
    // display.
    ASSERT_TRUE(finishes(redirect)) << qPrintable(errorOutput(redirect));
    EXPECT_EQ(redirect.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(redirect.exitCode(), 0) << qPrintable(errorOutput(redirect));
    // The running copy logs one URL and no reopen for this hand-over.
    EXPECT_TRUE(waitUntil([&]() {
        return errorOutput(running).contains(QStringLiteral("handleInstanceRequest: urls=1 reopen=false"));
    })) << qPrintable(errorOutput(running));

    QProcessEnvironment withToken = withoutDisplay();
    withToken.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), QStringLiteral("test-token"));
    // A start with no arguments is handed over as a reopen. The token set above makes the running
    // copy report activation=true.
    QProcess &reopen = start({}, withToken);
    ASSERT_TRUE(finishes(reopen));
    EXPECT_EQ(reopen.exitCode(), 0) << qPrintable(errorOutput(reopen));
    EXPECT_TRUE(waitUntil([&]() {
        return errorOutput(running).contains(
            QStringLiteral("handleInstanceRequest: urls=0 reopen=true activation=true"));
    })) << qPrintable(errorOutput(running));

    // The running copy survives both hand-overs and ends with exit code 0 on SIGTERM.
    EXPECT_EQ(running.state(), QProcess::Running);
    ::kill(pid_t(running.processId()), SIGTERM);
    ASSERT_TRUE(finishes(running));
    EXPECT_EQ(running.exitCode(), 0);
}

TEST_F(AppProcessTest, ACopyThatWasKilledDoesNotBlockTheNextStart)
{
    // SIGKILL leaves the copy no chance to remove its socket file, so the file is still there.
    QProcess &killed = startRunningCopy();
    ::kill(pid_t(killed.processId()), SIGKILL);
    ASSERT_TRUE(finishes(killed));
    ASSERT_TRUE(QFile::exists(socketPath())); // left behind

    // The next copy starts and takes a hand-over even though the stale socket file exists.
    QProcess &next = startRunningCopy();
    EXPECT_EQ(next.state(), QProcess::Running);
    QProcess &reopen = start({}, withoutDisplay());
    ASSERT_TRUE(finishes(reopen));
    EXPECT_EQ(reopen.exitCode(), 0) << qPrintable(errorOutput(reopen));
    EXPECT_TRUE(waitUntil([&]() {
        return errorOutput(next).contains(QStringLiteral("handleInstanceRequest: urls=0 reopen=true"));
    })) << qPrintable(errorOutput(next));
}

TEST_F(AppProcessTest, AFloodOfConnectionsDoesNotStopTheRunningCopyFromTakingHandOvers)
{
    // Started at a low soft limit, the copy raises it to the hard one; the flood goes far beyond
    // the limit it was started with.
    static constexpr rlim_t startLimit = 256;
    QProcess &running = startRunningCopy([]() {
        rlimit limit {};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        // The soft limit drops to 256, or to the hard limit if that is lower.
        limit.rlim_cur = std::min(limit.rlim_max, startLimit);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    // /proc/<pid>/limits splits into "Max", "open", "files", soft, hard and unit. Fields 3 and 4
    // are therefore the soft and hard limits.
    QFile limits(QStringLiteral("/proc/%1/limits").arg(running.processId()));
    ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
    QByteArray openFilesLine; // "Max open files  <soft>  <hard>  files"
    for (const QByteArray &line : limits.readAll().split('\n')) {
        if (line.startsWith("Max open files"))
            openFilesLine = line;
    }
    const QList<QByteArray> openFiles = openFilesLine.simplified().split(' ');
    // At least five fields are needed to index fields 3 and 4.
    ASSERT_GE(openFiles.size(), 5);
    EXPECT_EQ(openFiles[3], openFiles[4]) << "soft limit raised to the hard one";

    std::vector<int> flood;
    // 356 connections, beyond the start limit of 256. Each must still connect.
    for (rlim_t i = 0; i < startLimit + 100; ++i) {
        flood.push_back(connectIdle(socketPath()));
        ASSERT_GE(flood.back(), 0);
    }
    const auto turnedAway = [&]() { return std::count_if(flood.begin(), flood.end(), turnedAwayBusy); };
    EXPECT_TRUE(waitUntil([&]() {
        // At most maxConnections may be held. Every connection beyond that must be turned away as
        // busy.
        return turnedAway() >= qsizetype(flood.size()) - quorvane::platform::LocalSocketSingleInstance::maxConnections;
    })) << turnedAway();
    // Closing the flood frees the slots before the reopen is tried.
    for (const int fd : flood)
        ::close(fd);

    QProcess &reopen = start({}, withoutDisplay());
    ASSERT_TRUE(finishes(reopen));
    EXPECT_EQ(reopen.exitCode(), 0) << qPrintable(errorOutput(reopen));
    EXPECT_TRUE(waitUntil([&]() {
        return errorOutput(running).contains(QStringLiteral("handleInstanceRequest: urls=0 reopen=true"));
    })) << qPrintable(errorOutput(running));
}

// Any program of the user can hold every connection the running copy serves at once. A browser's
// sign-in redirect that comes meanwhile waits its turn instead of being lost.
TEST_F(AppProcessTest, WithEverySlotHeldByIdleConnectionsASignInRedirectStillReachesTheRunningCopy)
{
    QProcess &running = startRunningCopy();
    std::vector<int> idle;
    // Exactly maxConnections idle connections, so every slot the copy serves is taken.
    for (int i = 0; i < quorvane::platform::LocalSocketSingleInstance::maxConnections; ++i) {
        idle.push_back(connectIdle(socketPath()));
        ASSERT_GE(idle.back(), 0);
    }
    QProcess &redirect = start({ QStringLiteral("quorvane://auth/callback?code=c0de&state=st4te") }, withoutDisplay());
    // The redirect start must end while every slot is still held. Its URL is looked for only after
    // the idle connections close.
    ASSERT_TRUE(finishes(redirect));
    for (const int fd : idle)
        ::close(fd);
    EXPECT_EQ(redirect.exitCode(), 0) << qPrintable(errorOutput(redirect));
    EXPECT_TRUE(waitUntil([&]() {
        return errorOutput(running).contains(QStringLiteral("handleInstanceRequest: urls=1"));
    })) << qPrintable(errorOutput(running));
}

TEST_F(AppProcessTest, WithoutAUsableInstanceFolderAStartSaysWhyAndFails)
{
    QString tooLong = m_root.filePath(QStringLiteral("instance-with-a-long-name"));
    // Grows the path past 120 characters, longer than a Unix socket address on Linux (108 bytes)
    // can hold.
    while (tooLong.size() < 120)
        tooLong += QStringLiteral("/deeper");
    // A symbolic link to the real instance folder. The app is expected to refuse it as well.
    const QString link = m_root.filePath(QStringLiteral("planted"));
    ASSERT_TRUE(QFile::link(m_environment.value(QStringLiteral("QUORVANE_INSTANCE_DIR")), link));
    for (const QString &folder : { tooLong, link }) {
        SCOPED_TRACE(qPrintable(folder));
        QProcessEnvironment environment = withoutDisplay();
        environment.insert(QStringLiteral("QUORVANE_INSTANCE_DIR"), folder);
        QProcess &refused = start({ QStringLiteral("quorvane://auth/callback?code=c0de&state=st4te") }, environment);
        ASSERT_TRUE(finishes(refused));
        EXPECT_EQ(refused.exitCode(), 1);
        const QString said = errorOutput(refused).trimmed();
        EXPECT_TRUE(said.startsWith(QStringLiteral("Quorvane cannot start: "))) << qPrintable(said);
        // The reason must fit on one line after the fixed prefix, with exit code 1.
        EXPECT_FALSE(said.contains(QLatin1Char('\n'))) << qPrintable(said);
    }
}

TEST_F(AppProcessTest, AskedToOnLaunchTheAppOpensItsSettingsWindow)
{
    // Uses the fixture's offscreen environment. The log line confirms the settings window became
    // visible.
    QProcess &app = start({ QStringLiteral("--present-settings-on-launch") });
    EXPECT_TRUE(waitUntil(
        [&]() {
            return errorOutput(app).contains(
                QStringLiteral("presentSettings: makeKeyAndOrderFront done, isVisible=true"));
        },
        60s))
        << qPrintable(errorOutput(app));
    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(finishes(app));
    EXPECT_EQ(app.exitCode(), 0) << qPrintable(errorOutput(app));
}

TEST_F(AppProcessTest, AFirstInteractiveStartOpensOnboardingAtSignIn)
{
    // The data folders are fresh, so this is a first start. Onboarding must open at the sign-in
    // step, and its window must be available.
    QProcess &app = start({});
    EXPECT_TRUE(
        waitUntil([&]() { return errorOutput(app).contains(QStringLiteral("onboarding: showing step signIn")); }, 60s))
        << qPrintable(errorOutput(app));
    EXPECT_FALSE(errorOutput(app).contains(QStringLiteral("the onboarding window is not available")));
    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(finishes(app));
    EXPECT_EQ(app.exitCode(), 0) << qPrintable(errorOutput(app));
}

// A user who copied the app's files before an experiment keeps the copies, whatever their names
// and however old: the start removes beside its stores only what a save of its own left when it
// was cut short, and nothing beside the settings file, whose saves name their temporary files as
// a user may name a copy.
TEST_F(AppProcessTest, AStartKeepsTheUsersCopiesOfItsFilesAndRemovesOnlyItsOwnLeftovers)
{
    // The app's data and config folders under the test's XDG folders.
    const QString data = m_environment.value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/Quorvane/");
    const QString config = m_environment.value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/Quorvane/");
    ASSERT_TRUE(QDir().mkpath(data));
    ASSERT_TRUE(QDir().mkpath(config));
    QStringList copies;
    QStringList leftovers;
    // Each of the four stores gets four user-style copies and one leftover with the app's own save
    // prefix.
    for (const QString &store : { data + QStringLiteral("history.json"), data + QStringLiteral("history-deletes.json"),
             data + QStringLiteral("history-owners.json"), data + QStringLiteral("vocabulary.json") }) {
        for (const char *suffix : { ".backup", ".before", ".2024v1", ".AbC123" })
            copies.append(store + QLatin1String(suffix));
        leftovers.append(store + QStringLiteral(".quorvane-save-AbC123"));
    }
    // The settings file gets copies only. Its saves name temporary files as a user might, so the
    // app must leave everything there alone.
    for (const char *suffix : { ".backup", ".AbC123" })
        copies.append(config + QStringLiteral("Quorvane.ini") + QLatin1String(suffix));
    for (const QString &path : copies + leftovers) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[]");
        ASSERT_TRUE(file.flush());
        // Files are dated an hour back, so age alone gives the app no reason to keep them.
        ASSERT_TRUE(
            file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
    }

    // The checks below run once the ready line has appeared.
    QProcess &app = startRunningCopy();
    // Beside the settings file the app keeps.
    EXPECT_TRUE(QFile::exists(config + QStringLiteral("Quorvane.ini")));
    for (const QString &copy : copies)
        EXPECT_TRUE(QFile::exists(copy)) << qPrintable(copy);
    // Only the files with the app's own save prefix are gone.
    for (const QString &leftover : leftovers)
        EXPECT_FALSE(QFile::exists(leftover)) << qPrintable(leftover);
    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(finishes(app));
    EXPECT_EQ(app.exitCode(), 0) << qPrintable(errorOutput(app));
}

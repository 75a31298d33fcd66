#include "Quorvane/diagnostics/Constants.h"
#include "Quorvane/shell/CommandLine.h"
#include "Quorvane/shell/DisplayPlatform.h"
#include "Quorvane/shell/EnvironmentOverrides.h"
#include "Quorvane/shell/InstanceGate.h"

#include "platform/linux/LocalSocketSingleInstance.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RunTask.h"

#include <gtest/gtest.h>

#include <QLocalServer>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <future>
#include <thread>

using namespace quorvane;
using namespace std::chrono_literals;

TEST(InstanceGate, ASecondStartHandsOverItsUrlsOrAReopenAndTheToken)
{
    struct Case {
        QStringList arguments;
        QStringList environment;
        QList<QUrl> urls;
        bool reopen;
        QString token;
    } cases[] = {
        { { QStringLiteral("quorvane") }, {}, {}, true, {} },
        { { QStringLiteral("quorvane"), QStringLiteral("quorvane://auth/callback?code=1&state=2") },
            { QStringLiteral("XDG_ACTIVATION_TOKEN=wl-token") },
            { QUrl(QStringLiteral("quorvane://auth/callback?code=1&state=2")) }, false, QStringLiteral("wl-token") },
        { { QStringLiteral("quorvane"), QStringLiteral("--background") },
            { QStringLiteral("DESKTOP_STARTUP_ID=x11-id") }, {}, false, QStringLiteral("x11-id") },
        { { QStringLiteral("quorvane"), QStringLiteral("https://elsewhere.example"), QStringLiteral("/tmp/file") },
            { QStringLiteral("XDG_ACTIVATION_TOKEN=a b"), QStringLiteral("DESKTOP_STARTUP_ID=fallback") }, {}, true,
            QStringLiteral("fallback") },
    };
    for (const auto &c : cases) {
        QProcessEnvironment environment;
        for (const QString &entry : c.environment)
            environment.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        const auto request = InstanceGate::requestFor(LaunchContext { c.arguments, environment });
        EXPECT_EQ(request.urls, c.urls) << qPrintable(c.arguments.join(QLatin1Char(' ')));
        EXPECT_EQ(request.reopen, c.reopen) << qPrintable(c.arguments.join(QLatin1Char(' ')));
        EXPECT_EQ(request.activationToken, c.token) << qPrintable(c.arguments.join(QLatin1Char(' ')));
    }
}

TEST(DisplayPlatform, WaylandSessionsUseXWaylandUnlessTheUserChose)
{
    struct Case {
        QStringList environment;
        QStringList arguments;
        const char *expected; // null: Qt's own choice
    } cases[] = {
        { { QStringLiteral("XDG_SESSION_TYPE=wayland"), QStringLiteral("WAYLAND_DISPLAY=wayland-0"),
              QStringLiteral("DISPLAY=:0") },
            {}, "xcb" },
        { { QStringLiteral("WAYLAND_DISPLAY=wayland-0"), QStringLiteral("DISPLAY=:1") }, {}, "xcb" },
        { { QStringLiteral("XDG_SESSION_TYPE=wayland"), QStringLiteral("WAYLAND_DISPLAY=wayland-0") }, {}, nullptr },
        { { QStringLiteral("XDG_SESSION_TYPE=wayland"), QStringLiteral("DISPLAY=:0"),
              QStringLiteral("QT_QPA_PLATFORM=wayland") },
            {}, nullptr },
        { { QStringLiteral("XDG_SESSION_TYPE=wayland"), QStringLiteral("DISPLAY=:0"),
              QStringLiteral("QT_QPA_PLATFORM=") },
            {}, nullptr },
        { { QStringLiteral("XDG_SESSION_TYPE=wayland"), QStringLiteral("DISPLAY=:0") },
            { QStringLiteral("-platform"), QStringLiteral("wayland") }, nullptr },
        { { QStringLiteral("XDG_SESSION_TYPE=x11"), QStringLiteral("DISPLAY=:0") }, {}, nullptr },
    };
    for (const auto &c : cases) {
        QProcessEnvironment environment;
        for (const QString &entry : c.environment)
            environment.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        const auto chosen
            = DisplayPlatform::preferred(environment, QStringList { QStringLiteral("quorvane") } + c.arguments);
        EXPECT_EQ(chosen.value_or(QByteArray()), QByteArray(c.expected))
            << qPrintable(c.environment.join(QLatin1Char(' ')));
    }
}

TEST(DisplayPlatform, TheGuiStartsOnlyWithAReachableDisplayOrAChosenPlatform)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    QLocalServer compositor;
    compositor.setSocketOptions(QLocalServer::UserAccessOption);
    ASSERT_TRUE(compositor.listen(runtime.filePath(QStringLiteral("wayland-7"))));
    const QString runtimeEntry = QStringLiteral("XDG_RUNTIME_DIR=") + runtime.path();

    struct Case {
        const char *name;
        QStringList environment;
        QStringList arguments;
        bool canStart;
    } cases[] = {
        { "nothing", {}, {}, false },
        { "an X display nobody serves", { QStringLiteral("DISPLAY=:4711") }, {}, false },
        { "a Wayland display nobody serves", { QStringLiteral("WAYLAND_DISPLAY=wayland-8"), runtimeEntry }, {}, false },
        { "the default Wayland name, not served", { runtimeEntry }, {}, false },
        { "a served Wayland display", { QStringLiteral("WAYLAND_DISPLAY=wayland-7"), runtimeEntry }, {}, true },
        { "a served Wayland display by path",
            { QStringLiteral("WAYLAND_DISPLAY=") + runtime.filePath(QStringLiteral("wayland-7")) }, {}, true },
        { "a Wayland socket handed over", { QStringLiteral("WAYLAND_SOCKET=5") }, {}, true },
        { "an X display on another host", { QStringLiteral("DISPLAY=localhost:10.0") }, {}, true },
        { "a platform chosen", { QStringLiteral("QT_QPA_PLATFORM=offscreen") }, {}, true },
        { "a platform chosen on the command line", {}, { QStringLiteral("-platform"), QStringLiteral("offscreen") },
            true },
    };
    for (const auto &c : cases) {
        QProcessEnvironment environment;
        for (const QString &entry : c.environment)
            environment.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        EXPECT_EQ(DisplayPlatform::canStart(environment, QStringList { QStringLiteral("quorvane") } + c.arguments),
            c.canStart)
            << c.name;
    }
}

TEST(CommandLine, VersionAndHelpAnswerWithoutStartingTheApp)
{
    const QString version
        = CommandLine::informationRequested({ QStringLiteral("quorvane"), QStringLiteral("--version") })
              .value_or(QString());
    EXPECT_EQ(version, QStringLiteral("Quorvane %1\n").arg(Constants::Identity::appVersion()));
    const QString help = CommandLine::informationRequested({ QStringLiteral("quorvane"), QStringLiteral("--help") })
                             .value_or(QString());
    EXPECT_TRUE(help.startsWith(QStringLiteral("Usage: quorvane"))) << qPrintable(help);
    EXPECT_TRUE(help.contains(QStringLiteral("--background")));
    EXPECT_FALSE(CommandLine::informationRequested({ QStringLiteral("quorvane"), QStringLiteral("--background") }));
    EXPECT_FALSE(CommandLine::informationRequested({ QStringLiteral("--version") })); // the program's own name
}

TEST(InstanceGate, ARelaunchWaitsForTheQuittingCopyAndAnUnreachableCopyIsAFailure)
{
    QTemporaryDir runtime;
    const QString lockPath = platform::LocalSocketSingleInstance::lockPath(runtime.path());
    const LaunchContext context { { QStringLiteral("quorvane") }, {} };
    InstanceGate::Timeouts timeouts;
    timeouts.forward = 200ms;
    timeouts.relaunch = 5s;

    auto first = InstanceGate::run(context, false, runtime.path(), timeouts);
    ASSERT_EQ(first.kind, InstanceGate::Outcome::Kind::primary);
    ASSERT_TRUE(first.lock);

    // The running copy holds the lock but does not listen: the start cannot hand over its reopen.
    const auto refused = InstanceGate::run(context, false, runtime.path(), timeouts);
    EXPECT_EQ(refused.kind, InstanceGate::Outcome::Kind::unreachable);
    EXPECT_FALSE(refused.error.isEmpty());

    // A relaunch takes over as soon as the old copy lets go of the lock.
    std::thread quitting([&first]() {
        std::this_thread::sleep_for(100ms);
        first.lock.reset();
    });
    const auto relaunched = InstanceGate::run(context, true, runtime.path(), timeouts);
    quitting.join();
    EXPECT_EQ(relaunched.kind, InstanceGate::Outcome::Kind::primary);
    EXPECT_TRUE(relaunched.lock);
    EXPECT_TRUE(platform::InstanceLock::isHeld(lockPath));
}

// Many starts at once and no copy running yet (a desktop restoring a session, a script): one
// wins the lock and becomes the running copy, every other one hands its link over to it, although
// they outnumber the connections it serves at once.
TEST(InstanceGate, FortyStartsAtOnceWithNoCopyRunningAllReachTheOneThatWins)
{
    QTemporaryDir runtime;
    constexpr int starts = 40;
    std::vector<std::future<InstanceGate::Outcome>> pending;
    for (int i = 0; i < starts; ++i) {
        pending.push_back(std::async(std::launch::async, [&runtime, i]() {
            const LaunchContext context {
                { QStringLiteral("quorvane"), QStringLiteral("quorvane://auth/callback?code=%1&state=s").arg(i) }, {}
            };
            return InstanceGate::run(context, false, runtime.path());
        }));
    }
    // The winner comes back at once and runs here; the others wait for it to serve them.
    std::unique_ptr<platform::LocalSocketSingleInstance> running;
    QSet<QString> received;
    std::vector<InstanceGate::Outcome> outcomes;
    const bool ended = test::waitUntil(
        [&]() {
            for (auto &outcome : pending) {
                if (!outcome.valid() || outcome.wait_for(0s) != std::future_status::ready)
                    continue;
                outcomes.push_back(outcome.get());
                if (outcomes.back().kind != InstanceGate::Outcome::Kind::primary || running)
                    continue;
                running = std::make_unique<platform::LocalSocketSingleInstance>(
                    std::move(outcomes.back().lock), runtime.path());
                QObject::connect(running.get(), &platform::SingleInstance::requestReceived,
                    [&received](const platform::InstanceRequest &request) {
                        for (const QUrl &url : request.urls)
                            received.insert(url.toString());
                    });
                EXPECT_TRUE(running->listen()) << qPrintable(running->errorString());
            }
            return outcomes.size() == pending.size();
        },
        30s);
    ASSERT_TRUE(ended);
    const auto count = [&](InstanceGate::Outcome::Kind kind) {
        return std::count_if(outcomes.begin(), outcomes.end(), [kind](const auto &o) { return o.kind == kind; });
    };
    EXPECT_EQ(count(InstanceGate::Outcome::Kind::primary), 1);
    EXPECT_EQ(count(InstanceGate::Outcome::Kind::forwarded), starts - 1);
    for (const auto &outcome : outcomes)
        EXPECT_TRUE(outcome.error.isEmpty()) << qPrintable(outcome.error);
    EXPECT_TRUE(test::waitUntil([&]() { return received.size() == starts - 1; })) << received.size();
}

TEST(InstanceGate, ALockThatCannotBeUsedStopsTheStartInsteadOfRunningUnguarded)
{
    QTemporaryDir runtime;
    const LaunchContext context { { QStringLiteral("quorvane") }, {} };
    const auto outcome = InstanceGate::run(context, false, runtime.filePath(QStringLiteral("missing")));
    EXPECT_EQ(outcome.kind, InstanceGate::Outcome::Kind::unusable);
    EXPECT_FALSE(outcome.lock);
    EXPECT_TRUE(outcome.error.startsWith(QStringLiteral("Quorvane cannot start: "))) << qPrintable(outcome.error);
}

TEST(EnvironmentOverrides, EveryOverrideInEffectIsNamedOnOneLine)
{
    const struct Case {
        QStringList environment;
        std::optional<QString> line;
    } cases[] = {
        { {}, std::nullopt },
        { { QStringLiteral("QUORVANE_IDENTITY_URL="), QStringLiteral("HOME=/home/me") }, std::nullopt },
        { { QStringLiteral("QUORVANE_INSTANCE_DIR=/tmp/q"), QStringLiteral("QUORVANE_ANALYTICS_HOST=https://ev.test"),
              QStringLiteral("QUORVANE_IDENTITY_URL=http://10.0.0.2:8080"),
              QStringLiteral("QUORVANE_PRODUCT_API_URL=https://user:secret@api.test/v1") },
            QStringLiteral("launch: QUORVANE_* overrides in effect: PRODUCT_API_URL=https://api.test/v1, "
                           "IDENTITY_URL=http://10.0.0.2:8080, ANALYTICS_HOST=https://ev.test, INSTANCE_DIR=/tmp/q") },
        { { QStringLiteral("QUORVANE_AUTHORITY_URL=https://a.test"),
              QStringLiteral("QUORVANE_WEBSITE_URL=https://w.test"),
              QStringLiteral("QUORVANE_MARKETING_CAPTURE_URL=https://m.test") },
            QStringLiteral("launch: QUORVANE_* overrides in effect: AUTHORITY_URL=https://a.test, "
                           "MARKETING_CAPTURE_URL=https://m.test, WEBSITE_URL=https://w.test") },
    };
    for (const Case &c : cases) {
        QProcessEnvironment environment;
        for (const QString &entry : c.environment)
            environment.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        EXPECT_EQ(EnvironmentOverrides::logLine(environment), c.line)
            << qPrintable(c.environment.join(QLatin1Char(' ')));
    }
}

TEST(EnvironmentOverrides, TheLineIsInformationNotAWarningForTheErrorReporter)
{
    test::LogCapture log;
    QProcessEnvironment environment;
    EnvironmentOverrides::log(environment);
    EXPECT_TRUE(log.entries(QStringLiteral("launch")).isEmpty());

    environment.insert(QStringLiteral("QUORVANE_IDENTITY_URL"), QStringLiteral("http://10.0.0.2:8080"));
    EnvironmentOverrides::log(environment);
    const QList<DiagnosticLogEntry> entries = log.entries(QStringLiteral("launch"));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.first().level, QStringLiteral("info"));
    EXPECT_TRUE(
        entries.first().msg.startsWith(QStringLiteral("launch: QUORVANE_* overrides in effect: IDENTITY_URL=")));
}

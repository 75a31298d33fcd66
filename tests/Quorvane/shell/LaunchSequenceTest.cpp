/*
 * Drives AppDelegate's launch, reopen, URL, restart and clipboard paths against fakes, and checks
 * which onboarding step, status window, alert, activation-policy change and log line each path
 * produces. The fixture builds a DictationOrchestrator over test fakes and publishes it, with the
 * permissions service, hotkey preference and Globe key monitor, through AppDelegate's static
 * shared pointers. makeDelegate then wires a fresh AppDelegate to the fixture's fakes for each
 * launch. FakeTime serves as both clock and scheduler, so delayed steps run only when a test
 * advances it, which lets the tests pin exact timing edges. FakeAccount answers the account
 * questions from time thresholds, and the last test swaps in an AccountLaunchAccess over an
 * account harness instead.
 */
#include "Quorvane/account/LaunchAccount.h"
#include "Quorvane/diagnostics/DiagnosticRedaction.h"
#include "Quorvane/dictation/DictationKeyMonitorAdapter.h"
#include "Quorvane/dictation/DictationOrchestrator.h"
#include "Quorvane/dictation/GlobeKeyMonitor.h"
#include "Quorvane/dictation/HotkeyPreference.h"
#include "Quorvane/dictation/PermissionsService.h"
#include "Quorvane/history/TranscriptHistory.h"
#include "Quorvane/shell/AccountLaunchAccess.h"
#include "Quorvane/shell/AppDelegate.h"
#include "Quorvane/shell/KeyboardAccessStatus.h"
#include "Quorvane/shell/LaunchWindows.h"
#include "Quorvane/ui/Alerts.h"
#include "platform/AppActivation.h"
#include "platform/fake/FakeAccessibilityTrust.h"
#include "platform/fake/FakeActivationPolicy.h"
#include "platform/fake/FakeAppRelauncher.h"
#include "platform/fake/FakeInputMonitoringAccess.h"
#include "platform/fake/FakeKeyEventSource.h"
#include "platform/fake/FakeKeyboardKeys.h"
#include "platform/fake/FakeMicrophoneAuthorization.h"
#include "platform/fake/FakeSingleInstance.h"
#include "platform/fake/FakeSystemSettingsOpener.h"
#include "platform/fake/FakeTime.h"
#include "platform/fake/InMemoryDefaults.h"
#include "platform/fake/RecordingSystemLog.h"
#include "tests/Quorvane/account/AccountHarness.h"
#include "tests/Quorvane/dictation/DictationFakes.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QTemporaryDir>
#include <QWidget>

using namespace quorvane;
using namespace std::chrono_literals;
using Policy = platform::ActivationPolicy::Policy;
using Access = platform::InputMonitoringAccess::Answer;
using MicStatus = platform::MicrophoneAuthorization::Status;

namespace {

// Records every alert it is asked to run and answers each with the preset response, so a test can
// both inspect what was shown and steer which button the code sees pressed.
class FakeAlerts final : public Alerts
{
public:
    Response run(const Alert &alert) override
    {
        shown.append(alert);
        return answer;
    }
    // Projects the recorded alerts onto their titles in showing order, so a whole sequence can be
    // compared with one QStringList.
    [[nodiscard]] QStringList titles() const
    {
        QStringList out;
        for (const Alert &alert : shown)
            out.append(alert.title);
        return out;
    }
    QList<Alert> shown;
    // The second button is the default answer; in the start-failure alerts below that button reads
    // Later, so a test that sets nothing takes neither the relaunch nor the settings action.
    Response answer = Response::second;
};

// Counts window requests instead of showing anything; steps keeps the presented login-first steps
// in order, so a test can demand exactly one step or none.
class FakeWindows final : public LaunchWindows
{
public:
    void presentSettings() override { ++settings; }
    void presentLoginFirstFlow(LoginFirstStep step) override { steps.append(step); }
    // Returns whatever widget the test assigned, null by default; the redirect and reopen tests
    // use it as the window to raise or bring forward.
    [[nodiscard]] QWidget *onboardingWindow() const override { return onboarding; }
    void openStatusWindow() override { ++statusWindows; }
    void openStatusWindowIfNoTray() override { ++statusWindowsIfNoTray; }

    QList<LoginFirstStep> steps;
    int settings = 0;
    int statusWindows = 0;
    int statusWindowsIfNoTray = 0;
    QWidget *onboarding = nullptr;
};

// Answers the launch's account questions from time points on the shared FakeTime. An account id,
// or a restore that found nothing, becomes visible once the clock reaches its optional time point,
// and never does while the optional is empty.
class FakeAccount final : public LaunchAccount
{
public:
    // Selects what restoreSignedIn does: report an account, report none, or throw.
    enum class Restore { account, none, throws };
    explicit FakeAccount(const platform::FakeTime &time)
        : m_time(time)
    { }
    [[nodiscard]] bool hasBridge() const override { return bridge; }
    // Example: with accountIDAt at start plus 200, this is false at start plus 190 and true from
    // start plus 200 on.
    [[nodiscard]] bool hasAccountID() const override { return accountIDAt && m_time.now() >= *accountIDAt; }
    [[nodiscard]] bool restoreFoundNoAccount() const override { return noAccountAt && m_time.now() >= *noAccountAt; }
    // The count rises before any outcome is chosen, so tests can count the restores a reopen began
    // even when the call throws.
    QCoro::Task<bool> restoreSignedIn() override
    {
        ++restores;
        // The exception leaves the coroutine and is carried by the returned task to whoever awaits
        // it, so the launch sees a failed restore rather than a false result.
        if (restore == Restore::throws)
            throw std::runtime_error("session expired");
        co_return restore == Restore::account;
    }
    // Logs each URL handed over and replies with resumeAnswer, which stands for whether the
    // account took the redirect.
    bool resume(const QUrl &url) override
    {
        resumed.append(url);
        return resumeAnswer;
    }
    // Records the window and the activation token of each raise after an auth return, in matching
    // order, so a test can check both which window was raised and which token it spent.
    void activateForAuthReturn(QWidget *window, const QString &activationToken) override
    {
        activatedFor.append(window);
        activationTokens.append(activationToken);
    }

    bool bridge = true;
    std::optional<platform::TimePoint> accountIDAt;
    std::optional<platform::TimePoint> noAccountAt;
    Restore restore = Restore::none;
    int restores = 0;
    QList<QUrl> resumed;
    bool resumeAnswer = false;
    QList<QWidget *> activatedFor;
    QStringList activationTokens;

private:
    // Held by reference, so the FakeTime must outlive this object; the fixture declares time
    // before account, which destroys account first.
    const platform::FakeTime &m_time;
};

// Owns every fake that the delegate and orchestrator point at through raw pointers. Each
// dependency is declared before whatever uses it, and delegate, declared last, is destroyed first.
class LaunchSequenceTest : public ::testing::Test
{
protected:
    // Input access starts granted and every event tracker is a no-op, so by default the keyboards
    // can be read and nothing is reported.
    LaunchSequenceTest()
    {
        input.setAnswer(Access::granted);
        permissions.setEventTracker([](const QString &, const QVariantMap &) {});
        preference.setEventTracker([](const QString &, const QVariantMap &) {});
        // time is given as both clock and scheduler, so the orchestrator's timers fire only when a
        // test advances the fake clock.
        DictationOrchestrator::Dependencies deps;
        deps.audio = &capture;
        deps.hotkey = &keyAdapter;
        deps.transcription = &transcriber;
        deps.vocabulary = &vocabulary;
        deps.history = &history;
        deps.reachability = &reachability;
        deps.reports = &reports;
        deps.pasteboard = &pasteboard;
        deps.clock = &time;
        deps.scheduler = &time;
        deps.tracker = [](const QString &, const QVariantMap &) {};
        orchestrator = std::make_unique<DictationOrchestrator>(std::move(deps));

        // These statics are process-wide and are set here, before any delegate exists; each
        // fixture instance points them at its own objects, replacing the previous test's.
        AppDelegate::sharedOrchestrator = orchestrator.get();
        AppDelegate::sharedPermissionsService = &permissions;
        AppDelegate::sharedHotkeyMonitor = &monitor;
        AppDelegate::sharedHotkeyPreference = &preference;
    }

    // Builds a delegate from the fixture's current fields, so a test must change environment,
    // launchAccount or keyboardAccess before calling this for them to take effect. The lambdas
    // capture this and read fields such as bundlePath and ordinaryWindowShown only when called.
    std::unique_ptr<AppDelegate> makeDelegate(QStringList arguments = { QStringLiteral("quorvane") })
    {
        AppDelegate::Dependencies deps;
        deps.defaults = &defaults;
        deps.scheduler = &time;
        deps.clock = &time;
        deps.activationPolicy = &policy;
        deps.activation = &activation;
        deps.systemLog = &systemLog;
        deps.singleInstance = &instance;
        deps.alerts = &alerts;
        deps.windows = &windows;
        deps.account = launchAccount;
        deps.pasteboard = &pasteboard;
        // The arguments and environment are copied into the launch context here, so a later edit
        // to environment reaches only the next delegate built.
        deps.context = LaunchContext { arguments, environment };
        // The install hooks only count their calls, which lets tests check that a second copy
        // never installs the HUD.
        deps.installCrashCapture = [this]() { ++crashCaptureInstalls; };
        deps.installMenuSanitizer = [this]() { ++sanitizerInstalls; };
        deps.installHud = [this]() { ++hudInstalls; };
        deps.bundlePath = [this]() { return bundlePath; };
        deps.revealInFileManager = [this](const QString &path) { revealed.append(path); };
        // terminate only counts, so a test can check that a second copy asked to quit without the
        // test process ending.
        deps.terminate = [this]() { ++terminations; };
        deps.hasOrdinaryWindow = [this]() { return ordinaryWindowShown; };
        deps.keyboardAccess = keyboardAccess;
        return std::make_unique<AppDelegate>(std::move(deps));
    }

    // The new delegate is built before the assignment destroys the old one.
    // applicationDidFinishLaunching runs synchronously, and anything it schedules waits on
    // FakeTime.
    void launch(QStringList arguments = { QStringLiteral("quorvane") })
    {
        delegate = makeDelegate(std::move(arguments));
        delegate->applicationDidFinishLaunching();
    }

    // Dictation counts as armed exactly when the Globe key monitor is started.
    [[nodiscard]] bool armed() const { return monitor.isStarted(); }
    // Keeps only system-log lines in the app's subsystem and the settings category, in the order
    // they were written.
    [[nodiscard]] QStringList settingsLines() const
    {
        QStringList out;
        for (const auto &line : systemLog.lines()) {
            if (line.subsystem == QLatin1String("dev.trelvo.quorvane") && line.category == QLatin1String("settings"))
                out.append(line.text);
        }
        return out;
    }

    // Captures logged messages per category for the fixture's lifetime; as the first member it is
    // destroyed after everything that logs.
    test::LogCapture log;
    platform::FakeTime time;
    platform::InMemoryDefaults defaults;
    platform::FakeKeyEventSource keys;
    platform::FakeMicrophoneAuthorization mic;
    platform::FakeInputMonitoringAccess input;
    platform::FakeAccessibilityTrust accessibility;
    platform::FakeSystemSettingsOpener settingsOpener;
    platform::FakeAppRelauncher relauncher;
    platform::AppActivation activation;
    // The service is built from the fakes declared just above, so they must precede it in
    // declaration order.
    PermissionsService permissions { { &mic, &input, &accessibility, &settingsOpener, &relauncher, &activation,
        &defaults, &time } };
    HotkeyPreference preference { defaults };
    GlobeKeyMonitor monitor { keys };
    DictationKeyMonitorAdapter keyAdapter { monitor };
    test::FakeCapture capture;
    test::FakeTranscriber transcriber;
    test::FakeVocabulary vocabulary;
    test::FakeHistory history;
    test::FakeReachability reachability;
    test::FakeReports reports;
    test::FakePasteboard pasteboard;
    std::unique_ptr<DictationOrchestrator> orchestrator;

    platform::FakeActivationPolicy policy;
    platform::RecordingSystemLog systemLog;
    platform::FakeSingleInstance instance;
    FakeAlerts alerts;
    FakeWindows windows;
    // Shares the fixture's clock. launchAccount points here unless a test swaps in another
    // LaunchAccount, and the last test points it back afterwards.
    FakeAccount account { time };
    LaunchAccount *launchAccount = &account;
    QProcessEnvironment environment;
    // An ordinary path by default; the translocation test replaces it before launching, and the
    // bundlePath lambda reads it at call time.
    QString bundlePath = QStringLiteral("/usr/bin");
    QStringList revealed;
    bool ordinaryWindowShown = false;
    // Null unless a test supplies a KeyboardAccessStatus before makeDelegate is called.
    KeyboardAccessStatus *keyboardAccess = nullptr;
    int crashCaptureInstalls = 0;
    int sanitizerInstalls = 0;
    int hudInstalls = 0;
    int terminations = 0;
    std::unique_ptr<AppDelegate> delegate;
};

} // namespace

// Each row sets the stored flags, account timing and keyboard access, then launches. It checks
// that nothing is routed before the row's route time, and that exactly the expected step, status
// window, arming, alerts and route log line appear at and after it.
TEST_F(LaunchSequenceTest, EachLaunchRouteOpensItsStepArmsDictationAndAlertsAsDesigned)
{
    using Restore = FakeAccount::Restore;
    struct Case {
        const char *name;
        bool headless = false;
        bool bridge = true;
        Restore restore = Restore::none;
        int accountIDAfterMs = -1; // never
        int noAccountAfterMs = -1; // never: the restore has not ended
        bool onboarded = false;
        bool practiced = false;
        bool inputGranted = true;
        bool tapRefused = false;
        // Expected:
        int routedAfterMs = 0;
        // An empty step means no login-first step may be presented.
        std::optional<LoginFirstStep> step = {};
        // No onboarding shown: the status window opens where there is no tray.
        bool statusWindowIfNoTray = false;
        bool armed = false;
        QStringList alerts = {};
        QString routeLog = {}; // empty: none
    } cases[] = {
        { .name = "headless, never signed in", .headless = true, .armed = true },
        { .name = "headless, keyboard refused", .headless = true, .inputGranted = false, .tapRefused = true },
        // Nothing stored: the route is known as soon as the restore has found no session.
        { .name = "first run",
            .noAccountAfterMs = 100,
            .routedAfterMs = 100,
            .step = LoginFirstStep::signIn,
            .routeLog = QStringLiteral("Launch route: signedIn=false -> route=sign_in") },
        { .name = "signed out",
            .restore = Restore::throws,
            .noAccountAfterMs = 150,
            .onboarded = true,
            .routedAfterMs = 150,
            .step = LoginFirstStep::signIn,
            .routeLog = QStringLiteral("Launch route: signedIn=false -> route=sign_in") },
        // A stored session whose restore does not end: the wait keeps its bound.
        { .name = "restore still running",
            .routedAfterMs = 3000,
            .step = LoginFirstStep::signIn,
            .routeLog = QStringLiteral("Launch route: signedIn=false -> route=sign_in") },
        { .name = "signed in without permissions",
            .restore = Restore::account,
            .accountIDAfterMs = 200,
            .inputGranted = false,
            .routedAfterMs = 200,
            .step = LoginFirstStep::permissions,
            .routeLog = QStringLiteral("Launch route: signedIn=true -> route=app") },
        { .name = "practice not done",
            .restore = Restore::account,
            .accountIDAfterMs = 200,
            .routedAfterMs = 200,
            .step = LoginFirstStep::recordDemo,
            .armed = true,
            .routeLog = QStringLiteral("Launch route: signedIn=true -> route=app") },
        { .name = "practice not done, start fails",
            .restore = Restore::account,
            .accountIDAfterMs = 200,
            .tapRefused = true,
            .routedAfterMs = 200,
            .step = LoginFirstStep::recordDemo,
            .alerts = { QStringLiteral("Restart to finish setup") },
            .routeLog = QStringLiteral("Launch route: signedIn=true -> route=app") },
        { .name = "all done",
            .restore = Restore::account,
            .accountIDAfterMs = 50,
            .onboarded = true,
            .routedAfterMs = 50,
            .statusWindowIfNoTray = true,
            .armed = true,
            .routeLog = QStringLiteral("Launch route: signedIn=true -> route=app") },
        { .name = "all done, practice done before",
            .restore = Restore::account,
            .accountIDAfterMs = 50,
            .practiced = true,
            .routedAfterMs = 50,
            .statusWindowIfNoTray = true,
            .armed = true,
            .routeLog = QStringLiteral("Launch route: signedIn=true -> route=app") },
        { .name = "no account bridge, onboarded",
            .bridge = false,
            .onboarded = true,
            .statusWindowIfNoTray = true,
            .armed = true },
        { .name = "no account bridge, first run", .bridge = false, .step = LoginFirstStep::signIn },
    };
    // One fixture serves every row, so each piece of state a row depends on is reset here and the
    // delegate is dropped at the end. hudInstalls is never reset, which is why it is only checked
    // to be positive.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The clock keeps running across rows, so a row's thresholds are placed relative to its
        // own start.
        const platform::TimePoint start = time.now();
        defaults.setValue(AppDelegate::hasCompletedOnboardingKey, c.onboarded);
        defaults.setValue(AppDelegate::hasCompletedRecordDemoKey, c.practiced);
        account.bridge = c.bridge;
        account.restore = c.restore;
        // Example: accountIDAfterMs 200 puts accountIDAt 200 after start, while -1 leaves it
        // empty, which FakeAccount never reaches.
        account.accountIDAt
            = c.accountIDAfterMs < 0 ? std::nullopt : std::optional(start + platform::Duration { c.accountIDAfterMs });
        account.noAccountAt
            = c.noAccountAfterMs < 0 ? std::nullopt : std::optional(start + platform::Duration { c.noAccountAfterMs });
        input.setAnswer(c.inputGranted ? Access::granted : Access::denied);
        keys.setRefuseTaps(c.tapRefused);
        // Stopping the monitor clears the previous row's arming, so armed() reflects only this
        // launch.
        monitor.stop();
        windows.steps.clear();
        windows.statusWindowsIfNoTray = 0;
        alerts.shown.clear();
        // Only launch-category messages past this count belong to this row.
        const auto routeLines = log.messages(QStringLiteral("launch")).size();

        launch(c.headless ? QStringList { QStringLiteral("quorvane"), QStringLiteral("--background") }
                          : QStringList { QStringLiteral("quorvane") });
        // Every route, headless or not, is expected to have installed the HUD and left the app an
        // accessory right after launch, before any time passes.
        EXPECT_GT(hudInstalls, 0);
        EXPECT_EQ(policy.policy(), Policy::accessory);
        // Stopping 10 short of the route time shows nothing fires early. For first run that means
        // no step, status window or arming at 90.
        if (c.routedAfterMs > 0) {
            time.advance(platform::Duration { c.routedAfterMs - 10 });
            EXPECT_TRUE(windows.steps.isEmpty());
            EXPECT_EQ(windows.statusWindowsIfNoTray, 0);
            EXPECT_FALSE(armed());
        }
        // The last 10 reaches the route time. Rows without a route time have their effects checked
        // after just this step.
        time.advance(10ms);
        EXPECT_EQ(windows.steps, c.step ? QList<LoginFirstStep> { *c.step } : QList<LoginFirstStep> {});
        EXPECT_EQ(windows.statusWindowsIfNoTray, c.statusWindowIfNoTray ? 1 : 0);
        EXPECT_EQ(windows.statusWindows, 0);
        EXPECT_EQ(armed(), c.armed);
        // A further 600 lets a delayed alert, such as the start-failure one, appear before the
        // titles are compared.
        time.advance(600ms);
        EXPECT_EQ(alerts.titles(), c.alerts);
        // Rows with an empty routeLog expect no route line at all, as for headless launches and
        // launches without an account bridge.
        const QStringList newRouteLines = log.messages(QStringLiteral("launch")).mid(routeLines);
        EXPECT_EQ(newRouteLines, c.routeLog.isEmpty() ? QStringList {} : QStringList { c.routeLog });
        // Dropping the delegate keeps any delegate from an earlier row from living on into the
        // next.
        delegate.reset();
    }
}

// With keyboard access denied and taps refused, a headless launch shows no alert. The failure
// lives on as the orchestrator's Failed state and lastError, and the settings log records that
// onboarding was suppressed.
TEST_F(LaunchSequenceTest, AHeadlessLaunchThatCannotArmSaysSoWithoutAnAlert)
{
    input.setAnswer(Access::denied);
    keys.setRefuseTaps(true);
    launch({ QStringLiteral("quorvane"), QStringLiteral("--background") });
    time.advance(1s);
    EXPECT_TRUE(alerts.shown.isEmpty());
    // get_if yields null unless the state holds Failed, and ASSERT_TRUE stops the test before that
    // null would be dereferenced.
    const auto *failed = std::get_if<DictationOrchestrator::Failed>(&orchestrator->state());
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->message.startsWith(QStringLiteral("Quorvane can\u2019t read the keyboards"))) << qPrintable(failed->message);
    EXPECT_EQ(orchestrator->lastError(), failed->message);
    // The log keeps messages redacted; the operation's long name reads like an identifier to it.
    EXPECT_EQ(log.messages(QStringLiteral("capture")),
        QStringList {
            DiagnosticRedaction::redact(QStringLiteral("startOrchestratorIfPossible: orchestrator.start() failed")) });
    // Exactly these two settings lines, in this order, and no others.
    EXPECT_EQ(settingsLines(),
        (QStringList { QStringLiteral("applicationDidFinishLaunching: AppDelegate.shared set"),
            QStringLiteral(
                "applicationDidFinishLaunching: headless/login-item launch \u2014 suppressing onboarding") }));
}

// A second running copy with no pending relaunch terminates. Even after 5 s it has changed no
// policy, installed no HUD, opened no step and armed nothing, yet it has still registered itself
// as the shared delegate.
TEST_F(LaunchSequenceTest, ASecondCopyEndsBeforeItTouchesPolicyHudOrWindows)
{
    instance.anotherRunning = true;
    launch();
    time.advance(5s);
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(policy.changes().isEmpty());
    EXPECT_EQ(hudInstalls, 0);
    EXPECT_TRUE(windows.steps.isEmpty());
    EXPECT_FALSE(armed());
    EXPECT_EQ(AppDelegate::shared(), delegate.get());
}

// A pending relaunch lets the launch proceed although another copy is still reported running. The
// launch removes the key rather than storing false, and headless, it arms dictation at once.
TEST_F(LaunchSequenceTest, ARelaunchStartsWhileTheOldCopyIsStillListedAndForgetsTheFlag)
{
    instance.anotherRunning = true;
    defaults.setValue(AppDelegate::relaunchPendingKey, true);
    launch({ QStringLiteral("quorvane"), QStringLiteral("--background") });
    EXPECT_EQ(terminations, 0);
    EXPECT_FALSE(defaults.contains(AppDelegate::relaunchPendingKey));
    EXPECT_TRUE(armed());
}

// Only the environment value 1, or the command-line flag, opens settings, and only at 250: the
// check at 249 sees nothing. Values that merely mean one, such as true or 01, do not count.
TEST_F(LaunchSequenceTest, TheSettingsHookFiresAfterAQuarterSecondOnlyWhenAskedExactly)
{
    struct Case {
        const char *variable; // null: unset
        bool argument;
        bool opens;
    } cases[] = { { "1", false, true }, { "true", false, false }, { "01", false, false }, { nullptr, false, false },
        { nullptr, true, true } };
    for (const auto &c : cases) {
        // A fresh environment each row; launch copies it into the delegate it builds.
        environment = QProcessEnvironment();
        if (c.variable)
            environment.insert(QStringLiteral("QUORVANE_TEST_OPEN_SETTINGS"), QString::fromLatin1(c.variable));
        windows.settings = 0;
        QStringList arguments { QStringLiteral("quorvane") };
        if (c.argument)
            arguments.append(QStringLiteral("--present-settings-on-launch"));
        launch(arguments);
        time.advance(249ms);
        EXPECT_EQ(windows.settings, 0);
        time.advance(1ms);
        EXPECT_EQ(windows.settings, c.opens ? 1 : 0) << (c.variable ? c.variable : "-") << c.argument;
        delegate.reset();
    }
}

// With taps refused, startOrchestratorIfPossible(true) shows one alert 600 later. When access is
// granted, the relauncher counts a launch only if the first button is chosen; when access is
// denied, the first button opens the Input Monitoring settings address.
TEST_F(LaunchSequenceTest, StartFailureAlertsOfferTheRestartOrTheSettings)
{
    struct Case {
        bool inputGranted;
        Alerts::Response answer;
        QString title;
        int relaunches;
        QStringList settingsOpened;
    } cases[] = {
        { true, Alerts::Response::first, QStringLiteral("Restart to finish setup"), 1, {} },
        { true, Alerts::Response::second, QStringLiteral("Restart to finish setup"), 0, {} },
        { false, Alerts::Response::first, QStringLiteral("Finish setup in your desktop\u2019s settings"), 0,
            { PermissionsService::inputMonitoringSettingsAddress } },
    };
    // Builds the delegate without the full launch, so only the start attempt and its alert run.
    auto launchOnce = [this](bool granted) {
        input.setAnswer(granted ? Access::granted : Access::denied);
        keys.setRefuseTaps(true);
        delegate = makeDelegate();
        delegate->startOrchestratorIfPossible(true);
    };
    for (const auto &c : cases) {
        alerts.shown.clear();
        alerts.answer = c.answer;
        const int launchesBefore = relauncher.launches();
        const qsizetype openedBefore = settingsOpener.opened().size();
        launchOnce(c.inputGranted);
        // The alert must not appear at 599 and must appear at 600.
        time.advance(599ms);
        EXPECT_TRUE(alerts.shown.isEmpty());
        time.advance(1ms);
        ASSERT_EQ(alerts.shown.size(), 1);
        const Alert &alert = alerts.shown.first();
        EXPECT_EQ(alert.title, c.title);
        EXPECT_EQ(alert.secondButton, QStringLiteral("Later"));
        if (c.inputGranted) {
            EXPECT_EQ(
                alert.informativeText, QStringLiteral("Quorvane needs to restart once before Fn can start dictation."));
            EXPECT_EQ(alert.firstButton, QStringLiteral("Restart Quorvane"));
        } else {
            EXPECT_TRUE(alert.informativeText.startsWith(QStringLiteral("Quorvane can\u2019t read the keyboards")));
            EXPECT_EQ(alert.style, Alert::Style::warning);
        }
        EXPECT_EQ(relauncher.launches() - launchesBefore, c.relaunches);
        EXPECT_EQ(settingsOpener.opened().mid(openedBefore), c.settingsOpened);
        // The alert path leaves the state alone.
        EXPECT_TRUE(std::holds_alternative<DictationOrchestrator::Idle>(orchestrator->state()));
    }
    // Without alerts the failure shows as the orchestrator's state, with the restart sentence.
    input.setAnswer(Access::granted);
    // Passing false asks for no alert, so the failure lands directly in the orchestrator's state.
    // With access granted, its message is the restart sentence naming the default Fn key.
    delegate->startOrchestratorIfPossible(false);
    EXPECT_EQ(orchestrator->state(),
        DictationOrchestrator::State(
            DictationOrchestrator::Failed { QStringLiteral("Restart Quorvane to finish turning on Fn.") }));
}

// A start that only a restart would finish names the chosen key, in its alert and in the failed
// state, only while an attached keyboard reports it. A start that cannot read the keyboards gives
// the remedy the status window gives, with the group that owns them.
TEST_F(LaunchSequenceTest, AFailedStartNamesOnlyAReportedKeyAndGivesTheStatusWindowsRemedy)
{
    namespace KeyFlags = platform::KeyFlags;
    // The first rows vary which modifier keys the attached keyboards report; the fake's replug
    // sets those flags for each row.
    platform::FakeKeyboardKeys keyboardKeys;
    // The group lookup always answers plugdev; passing keyboardAccess on to makeDelegate makes the
    // delegate's texts come from this status.
    KeyboardAccessStatus access({ &permissions, []() { return std::optional<QString>(QStringLiteral("plugdev")); },
        &preference, &keyboardKeys });
    keyboardAccess = &access;
    keys.setRefuseTaps(true);
    const struct {
        const char *name;
        HotkeyChoice key;
        quint64 reported;
        QString reason;
        QString failed;
    } rows[] = {
        { "a key the keyboard sends", HotkeyChoice::rightOption, KeyFlags::rightOption | KeyFlags::rightControl,
            QStringLiteral("Quorvane needs to restart once before Right Alt can start dictation."),
            QStringLiteral("Restart Quorvane to finish turning on Right Alt.") },
        { "Fn, which no keyboard here sends", HotkeyChoice::globeFn, KeyFlags::rightOption | KeyFlags::rightControl,
            QStringLiteral("Quorvane needs to restart once before your dictation key can start dictation."),
            QStringLiteral("Restart Quorvane to finish setup.") },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // In the first row the chosen Right Alt is among the reported keys, so it is named. In the
        // second, Fn is chosen while only right Option and right Control are reported, so generic
        // wording is used instead.
        keyboardKeys.replug(row.reported);
        preference.setChoice(row.key);
        alerts.shown.clear();
        delegate = makeDelegate();
        delegate->startOrchestratorIfPossible(true);
        time.advance(600ms);
        ASSERT_EQ(alerts.shown.size(), 1);
        EXPECT_EQ(alerts.shown.first().title, QStringLiteral("Restart to finish setup"));
        EXPECT_EQ(alerts.shown.first().informativeText, row.reason);
        // Asking again without an alert puts the same case into the failed state, naming the key
        // under the same rule.
        delegate->startOrchestratorIfPossible(false);
        EXPECT_EQ(orchestrator->state(), DictationOrchestrator::State(DictationOrchestrator::Failed { row.failed }));
    }

    // Denying input and refreshing the service makes the keyboards unreadable. The failure text is
    // then exactly the status's remedySentence, which names the plugdev group from the lookup with
    // its usermod command and never the input group.
    input.setAnswer(Access::denied);
    permissions.refresh();
    delegate->startOrchestratorIfPossible(false);
    const QString remedy = access.remedySentence();
    EXPECT_EQ(orchestrator->state(), DictationOrchestrator::State(DictationOrchestrator::Failed { remedy }));
    EXPECT_TRUE(remedy.contains(QStringLiteral("\u201cplugdev\u201d group (sudo usermod -aG plugdev $USER)")))
        << qPrintable(remedy);
    EXPECT_TRUE(access.remedy().contains(QStringLiteral("\u201cplugdev\u201d group")));
    EXPECT_FALSE(remedy.contains(QStringLiteral("input\u201d"))) << qPrintable(remedy);
}

// A launch with access denied leaves dictation unarmed. Granting access and emitting
// didBecomeActive re-arms synchronously and logs the re-arm, and a full second later still no
// alert has appeared.
TEST_F(LaunchSequenceTest, AnActivationAfterAccessWasGrantedArmsWithoutAnAlert)
{
    input.setAnswer(Access::denied);
    keys.setRefuseTaps(true);
    defaults.setValue(AppDelegate::hasCompletedOnboardingKey, true);
    account.bridge = false;
    launch();
    time.advance(10ms);
    EXPECT_FALSE(armed());

    input.setAnswer(Access::granted);
    keys.setRefuseTaps(false);
    Q_EMIT activation.didBecomeActive();
    EXPECT_TRUE(armed());
    EXPECT_TRUE(log.messages(QStringLiteral("capture"))
                    .contains(QStringLiteral(
                        "appDidBecomeActive: Input Monitoring granted but Globe tap not armed \u2014 re-arming")));
    time.advance(1s);
    EXPECT_TRUE(alerts.shown.isEmpty());
}

// syncGlobeTakeover enables takeover only when accessibility is trusted and Globe/Fn is the chosen
// key. A running monitor gets exactly one new tap for it, a stopped one gets none, and the sync
// never changes whether the monitor runs.
TEST_F(LaunchSequenceTest, GlobeTakeoverFollowsAccessibilityAndTheChosenKey)
{
    struct Case {
        bool trusted;
        HotkeyChoice choice;
        bool running;
        bool takeover;
        int tapsCreated; // by the sync itself
    } cases[] = {
        { true, HotkeyChoice::globeFn, true, true, 1 },
        { true, HotkeyChoice::globeFn, false, true, 0 },
        { false, HotkeyChoice::globeFn, true, false, 0 },
        { true, HotkeyChoice::rightShift, true, false, 0 },
    };
    for (const auto &c : cases) {
        // Each row starts from a stopped monitor with takeover off, so the expected values come
        // from the sync alone.
        monitor.stop();
        monitor.setGlobeTakeoverEnabled(false);
        accessibility.setTrusted(c.trusted);
        preference.setChoice(c.choice);
        if (c.running)
            monitor.start();
        const int before = keys.tapsCreated();
        AppDelegate::syncGlobeTakeover();
        EXPECT_EQ(monitor.globeTakeoverEnabled(), c.takeover);
        EXPECT_EQ(keys.tapsCreated() - before, c.tapsCreated);
        EXPECT_EQ(monitor.isStarted(), c.running);
    }
}

// restartIfNeeded on a started monitor whose new tap is refused leaves it stopped. It logs exactly
// one capture entry, at error level, carrying restartFailedMessage.
TEST_F(LaunchSequenceTest, AFailedRestartIsLoggedAndLeavesTheMonitorStopped)
{
    monitor.start();
    keys.setRefuseTaps(true);
    AppDelegate::restartIfNeeded(monitor);
    EXPECT_FALSE(monitor.isStarted());
    const auto entries = log.entries(QStringLiteral("capture"));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.first().msg, AppDelegate::restartFailedMessage);
    EXPECT_EQ(entries.first().level, QStringLiteral("error"));
}

// A bundle path under AppTranslocation draws a move alert 600 after launch, even headless.
// Choosing its first button reveals the bundle path; the last two policy changes go to regular and
// back to accessory, with one activation.
TEST_F(LaunchSequenceTest, ATranslocatedCopyIsWarnedOnceEver)
{
    bundlePath = QStringLiteral("/private/var/folders/AppTranslocation/ABC/d/Quorvane.app");
    alerts.answer = Alerts::Response::first;
    launch({ QStringLiteral("quorvane"), QStringLiteral("--background") });
    time.advance(599ms);
    EXPECT_TRUE(alerts.shown.isEmpty());
    time.advance(1ms);
    ASSERT_EQ(alerts.titles(), QStringList { QStringLiteral("Move Quorvane to Applications") });
    EXPECT_EQ(alerts.shown.first().firstButton, QStringLiteral("Show in File Manager"));
    EXPECT_EQ(revealed, QStringList { bundlePath });
    // Only the last two changes are compared, since the launch itself may have changed the policy
    // earlier.
    EXPECT_EQ(
        policy.changes().mid(policy.changes().size() - 2), (QList<Policy> { Policy::regular, Policy::accessory }));
    EXPECT_EQ(policy.activations(), 1);

    // A second launch with the same fixture adds no alert, so the count stays at one.
    delegate.reset();
    launch({ QStringLiteral("quorvane"), QStringLiteral("--background") });
    time.advance(1s);
    EXPECT_EQ(alerts.shown.size(), 1);
}

// Only the rows marked as reaching the account are handed to resume, whatever their letter case,
// and only while a bridge exists. Only when the account takes the URL does the policy become
// regular and the onboarding window get raised through activateForAuthReturn.
TEST_F(LaunchSequenceTest, OnlySignInRedirectsReachTheAccountAndOnlyATakenOneRaisesTheApp)
{
    QWidget onboarding;
    windows.onboarding = &onboarding;
    struct Case {
        const char *url;
        bool bridge;
        bool taken;
        bool reachesAccount;
    } cases[] = {
        { "quorvane://auth/callback?code=1&state=2", true, true, true },
        { "QUORVANE://AUTH-CALLBACK?code=1", true, true, true },
        { "quorvane://Signed-In", true, true, true },
        { "quorvane://auth/callback?code=1", true, false, true },
        { "quorvane://settings/open", true, true, false },
        { "https://auth/callback", true, true, false },
        { "quorvane://auth/callback", false, true, false },
    };
    // One delegate serves every row; the policy is reset to accessory before each so a raise shows
    // as a change.
    delegate = makeDelegate();
    for (const auto &c : cases) {
        account.bridge = c.bridge;
        account.resumeAnswer = c.taken;
        account.resumed.clear();
        account.activatedFor.clear();
        policy.setPolicy(Policy::accessory);
        delegate->handleAuthURL(QUrl(QString::fromLatin1(c.url)));
        EXPECT_EQ(account.resumed.size(), c.reachesAccount ? 1 : 0) << c.url;
        const bool raised = c.reachesAccount && c.taken;
        EXPECT_EQ(policy.policy(), raised ? Policy::regular : Policy::accessory) << c.url;
        EXPECT_EQ(account.activatedFor, raised ? QList<QWidget *> { &onboarding } : QList<QWidget *> {}) << c.url;
    }
}

// A reopen brings a visible onboarding window forward by switching to the regular policy. Once
// onboarding is complete it opens the status window without any restore; before that, it reruns
// the launch routing with one restore per reopen.
TEST_F(LaunchSequenceTest, ReopenBringsOnboardingForwardOpensTheStatusWindowOrRoutesAgain)
{
    QWidget onboarding;
    delegate = makeDelegate();

    windows.onboarding = &onboarding;
    onboarding.show();
    policy.setPolicy(Policy::accessory);
    delegate->handleReopen();
    time.runDue();
    EXPECT_EQ(policy.policy(), Policy::regular);
    EXPECT_TRUE(windows.steps.isEmpty());
    EXPECT_EQ(windows.statusWindows, 0);
    // Hiding the window keeps the later reopens off the bring-forward path.
    onboarding.hide();

    defaults.setValue(AppDelegate::hasCompletedOnboardingKey, true);
    delegate->handleReopen();
    EXPECT_EQ(windows.statusWindows, 1);
    EXPECT_EQ(account.restores, 0);

    // Before onboarding was completed, the launch's routing runs again, without the wait.
    defaults.setValue(AppDelegate::hasCompletedOnboardingKey, false);
    const struct {
        const char *name;
        FakeAccount::Restore restore;
        bool keyboardsReadable;
        bool practiced;
        std::optional<LoginFirstStep> step;
        bool statusWindow;
        bool armed;
    } cases[] = {
        { "signed out", FakeAccount::Restore::none, true, true, LoginFirstStep::signIn, false, false },
        { "signed in, left at the permissions step", FakeAccount::Restore::account, false, false,
            LoginFirstStep::permissions, false, false },
        { "signed in, practice not done", FakeAccount::Restore::account, true, false, LoginFirstStep::recordDemo, false,
            true },
        { "signed in, practice done", FakeAccount::Restore::account, true, true, std::nullopt, true, false },
    };
    // Each row drives one routing outcome: the sign-in step, the permissions step, the practice
    // step with dictation armed, or the status window without a step.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        monitor.stop();
        windows.steps.clear();
        const int statusWindowsBefore = windows.statusWindows;
        const int restoresBefore = account.restores;
        account.restore = c.restore;
        input.setAnswer(c.keyboardsReadable ? Access::granted : Access::denied);
        defaults.setValue(AppDelegate::hasCompletedRecordDemoKey, c.practiced);
        delegate->handleReopen();
        time.runDue();
        EXPECT_EQ(account.restores - restoresBefore, 1);
        EXPECT_EQ(windows.steps, c.step ? QList<LoginFirstStep> { *c.step } : QList<LoginFirstStep> {});
        EXPECT_EQ(windows.statusWindows - statusWindowsBefore, c.statusWindow ? 1 : 0);
        EXPECT_EQ(armed(), c.armed);
    }
}

// With nothing stored, no write happens. With two transcripts, the newest one's text is written
// exactly as stored, with its leading and trailing blanks.
TEST_F(LaunchSequenceTest, CopyLastTranscriptionPutsTheNewestTextOnTheClipboardAsStored)
{
    QTemporaryDir folder;
    TranscriptHistory transcripts(defaults, time, folder.path());
    // The shared pointer refers to a local object, so it is cleared at the end before transcripts
    // goes out of scope.
    AppDelegate::sharedTranscriptHistory = &transcripts;
    delegate = makeDelegate();

    delegate->copyLastTranscription();
    EXPECT_TRUE(pasteboard.writes.isEmpty()) << "nothing to copy";

    const QDateTime now = platform::toDateTime(time.now());
    transcripts.insert(
        { QUuid::createUuid(), QStringLiteral("older"), now.addSecs(-60), 1.0, std::nullopt, {}, false });
    transcripts.insert(
        { QUuid::createUuid(), QStringLiteral("  newest, blanks kept \n"), now, 1.0, std::nullopt, {}, false });
    delegate->copyLastTranscription();
    EXPECT_EQ(pasteboard.writes, QStringList { QStringLiteral("  newest, blanks kept \n") });
    AppDelegate::sharedTranscriptHistory = nullptr;
}

// A request from a second start is delivered to the running copy. Its URLs go to the account, its
// token is spent on the sign-in raise and not kept by the policy, and since onboarding is complete
// its reopen opens the status window once.
TEST_F(LaunchSequenceTest, ASecondStartsRequestHandsOverTokenUrlsAndReopen)
{
    defaults.setValue(AppDelegate::hasCompletedOnboardingKey, true);
    account.resumeAnswer = true;
    launch();
    time.advance(10ms);

    platform::InstanceRequest request;
    request.activationToken = QStringLiteral("token-7");
    request.urls = { QUrl(QStringLiteral("quorvane://auth/callback?code=x")) };
    request.reopen = true;
    instance.deliver(request);
    EXPECT_EQ(account.resumed, request.urls);
    EXPECT_EQ(account.activationTokens, QStringList { QStringLiteral("token-7") }) << "the sign-in's raise spends it";
    EXPECT_TRUE(policy.token().isEmpty()) << "a spent token is not kept for a later activation";
    EXPECT_EQ(windows.statusWindows, 1);
}

// At launch the stored session has expired and its refresh is slow. Meanwhile the user signs in as
// another account (from Settings, through the tray; the browser's callback reaches the app as a
// URL): while the launch still waits for an account id, or once its route's own restore has
// joined the one running. The sign-in wins whatever the old refresh answers afterwards.
TEST_F(LaunchSequenceTest, ASignInWhileTheLaunchWaitsForTheRestoreRoutesToDictationAsTheNewAccount)
{
    using Reply = test::FakeIdentityService::Reply;
    using test::runTask;
    using test::waitUntil;
    // How the held refresh is finally answered: success, a 400 invalid_grant, or a 503.
    enum class Answer { refreshed, refused, unreachable };
    const QString refreshPath = QStringLiteral("/api/app-sessions/refresh");
    const QString revokePath = QStringLiteral("/api/sessions/revoke");
    const QString asNew = QStringLiteral("signedIn:new@example.test");
    const struct {
        const char *name;
        Answer answer;
        bool routeJoined; // the wait's 3 s have passed: the route waits on the running restore
    } cases[] = {
        { "refreshed, the route waiting on the restore", Answer::refreshed, true },
        { "refused, the route waiting on the restore", Answer::refused, true },
        { "unreachable, the route waiting on the restore", Answer::unreachable, true },
        { "refreshed, during the wait for an account id", Answer::refreshed, false },
        { "refused, during the wait for an account id", Answer::refused, false },
        { "unreachable, during the wait for an account id", Answer::unreachable, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh harness per row holds the old account's stored session, which the scenario
        // treats as expired, so the launch's restore has to refresh it.
        test::AccountHarness a;
        a.storeSession(QStringLiteral("tas_0"), QStringLiteral("old@example.test"), QStringLiteral("ta_1"), -1h);
        // The exchange that completes the new sign-in also moves the service's current session to
        // the new one.
        a.identity.setHandler(QStringLiteral("/api/app-sessions/exchange"), [&a](const auto &) {
            // The service's own model moves to the new session, which it then accepts.
            a.identity.currentTas = QStringLiteral("tas_new");
            a.identity.currentRefreshToken = QStringLiteral("rt_new");
            return Reply { 200,
                test::FakeIdentityService::tasReplyJson(QStringLiteral("tas_new"), QStringLiteral("rt_new"),
                    QStringLiteral("ta_2"), QStringLiteral("new@example.test")),
                {}, 0 };
        });
        if (c.answer == Answer::refused) {
            a.identity.setHandler(refreshPath, [](const auto &) {
                return Reply { 400, R"({"error":"invalid_grant"})", {}, 0 };
            });
        } else if (c.answer == Answer::unreachable) {
            a.identity.setHandler(refreshPath, [](const auto &) {
                return Reply { 503, R"({"error":"unavailable"})", {}, 0 };
            });
        }
        // Holding the refresh keeps the launch's restore pending until release, so the sign-in
        // lands while it still runs.
        a.identity.hold(refreshPath);
        QStringList published;
        // Records each published account state, reduced to signingIn, signedIn with its address,
        // or other.
        auto watch = a.bridge->manager().onStateChange([&published](const trelvo::TrelvoAccountManager::State &state) {
            const auto *signedIn = std::get_if<trelvo::TrelvoAccountManager::SignedIn>(&state);
            if (signedIn)
                published.append(QStringLiteral("signedIn:") + signedIn->account.emailPrimary);
            else if (std::holds_alternative<trelvo::TrelvoAccountManager::SigningIn>(state))
                published.append(QStringLiteral("signingIn"));
            else
                published.append(QStringLiteral("other"));
        });
        published.clear();
        auto &service = a.makeService();
        AccountLaunchAccess access(service, a.bridge.get());
        // launch builds its delegate from launchAccount, so the swap must come before launch.
        launchAccount = &access;
        defaults.setValue(AppDelegate::hasCompletedOnboardingKey, true);
        monitor.stop();
        windows.steps.clear();
        service.attach(a.bridge.get());
        launch();
        // Proceeds only once the launch's refresh request is actually held.
        ASSERT_TRUE(waitUntil([&]() { return a.identity.heldCount() == 1; }));
        // Passing the 3 s bound ends the wait for an account id and makes the route join the
        // running restore; without it, the sign-in arrives during the wait.
        if (c.routeJoined)
            time.advance(3s); // the wait's bound
        EXPECT_FALSE(armed());

        // The fake browser's redirect is fed to the delegate as a URL, as it would arrive from
        // outside.
        a.browser.onRedirect = [this](const QUrl &url) { delegate->handleAuthURL(url); };
        EXPECT_TRUE(runTask(service.signIn(trelvo::OAuthDriver::ProviderHint::google)));
        // Routed as soon as the sign-in has published, not when the old refresh is answered.
        EXPECT_TRUE(waitUntil([&]() {
            // Each poll moves the clock on by 50, so timed routing can run while the check waits.
            time.advance(50ms);
            return armed() || !windows.steps.isEmpty();
        }));
        // Releasing only now lets the old refresh answer late, after the route has already been
        // taken.
        a.identity.release();
        ASSERT_TRUE(waitUntil([&]() {
            time.advance(50ms);
            return (armed() || !windows.steps.isEmpty()) && a.networkIdle();
        }));
        test::AccountHarness::settle();

        EXPECT_TRUE(windows.steps.isEmpty()) << "never the sign-in step";
        EXPECT_TRUE(armed());
        // The account side's log capture is the one in place while it lives.
        EXPECT_EQ(a.log.messages(QStringLiteral("launch")),
            QStringList { QStringLiteral("Launch route: signedIn=true -> route=app") });
        EXPECT_EQ(service.trelvoAccountID(), QStringLiteral("ta_2"));
        EXPECT_EQ(service.email(), QStringLiteral("new@example.test"));
        EXPECT_FALSE(service.restoreFoundNoAccount());
        const auto stored = a.storedSession();
        EXPECT_EQ(stored ? trelvo::TrelvoJSON::decode<trelvo::StoredSession>(*stored).tas : QString(),
            QStringLiteral("tas_new"));
        // After the new account, only the route's own restore of its session when it began after
        // the sign-in: the same state again.
        QStringList expected { QStringLiteral("signingIn"), asNew };
        // When the route began before the sign-in, its own restore publishes the new account a
        // second time.
        if (!c.routeJoined)
            expected.append(asNew);
        EXPECT_EQ(published, expected);
        // Neither the session the sign-in replaced nor the one the late refresh obtained is left alive.
        QList<QByteArray> revoked;
        for (const auto &request : a.identity.requestsTo(revokePath))
            revoked.append(request.header("Authorization"));
        std::sort(revoked.begin(), revoked.end());
        // The replaced session is always revoked; a second bearer is expected only when the late
        // refresh succeeded and obtained a session of its own.
        QList<QByteArray> expectedRevoked { "Bearer tas_0" };
        if (c.answer == Answer::refreshed)
            expectedRevoked.append("Bearer tas_1");
        EXPECT_EQ(revoked, expectedRevoked);

        // The access object refers to this row's harness service, so the delegate is dropped and
        // launchAccount is pointed back before the harness goes away.
        delegate.reset();
        launchAccount = &account;
    }
}

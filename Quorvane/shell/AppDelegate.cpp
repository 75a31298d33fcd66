/*
 * Runs the application's launch sequence and answers later desktop events.
 * applicationDidFinishLaunching runs once per delegate, stops a second running copy, starts the
 * application tray-only, and then takes one of two routes. The headless route demotes, arms
 * dictation quietly and checks translocation. The interactive route is a coroutine that waits for
 * a stored session, evaluates the launch route and shows sign-in, permissions, the record demo or
 * the status window. Activations, reopens and second-start requests go through appDidBecomeActive,
 * handleReopen and handleInstanceRequest, which reuse the same route evaluation and orchestrator
 * start. Services are read from the static guarded pointers on each call, and each delayed task
 * captures a QPointer to the delegate and returns early once it is gone.
 */
#include "Quorvane/shell/AppDelegate.h"

#include "Quorvane/account/LaunchAccount.h"
#include "Quorvane/diagnostics/Log.h"
#include "Quorvane/dictation/DictationKeyWords.h"
#include "Quorvane/dictation/DictationOrchestrator.h"
#include "Quorvane/dictation/GlobeKeyMonitor.h"
#include "Quorvane/dictation/HotkeyPreference.h"
#include "Quorvane/dictation/LaunchAtLoginService.h"
#include "Quorvane/dictation/Pasteboard.h"
#include "Quorvane/dictation/PermissionsService.h"
#include "Quorvane/history/TranscriptHistory.h"
#include "Quorvane/shell/KeyboardAccessStatus.h"
#include "Quorvane/shell/LaunchWindows.h"
#include "Quorvane/ui/Alerts.h"
#include "Quorvane/ui/WindowFront.h"
#include "platform/ActivationPolicy.h"
#include "platform/AppActivation.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/InstanceRequest.h"
#include "platform/Scheduler.h"
#include "platform/SingleInstance.h"
#include "platform/SystemLog.h"

#include <QWidget>
#include <QWindow>

namespace quorvane {

namespace {

using namespace std::chrono_literals;
using Policy = platform::ActivationPolicy::Policy;
using Status = PermissionsService::Status;

// The subsystem and category that settingsLog writes under, and that it checks for being enabled
// first.
const QString logSubsystem = QStringLiteral("dev.trelvo.quorvane");
const QString logCategory = QStringLiteral("settings");
// The hosts accepted as sign-in redirects. handleAuthURL compares them with the lowercased host,
// so entries must stay lowercase to ever match.
const QStringList authHosts = { QStringLiteral("auth"), QStringLiteral("auth-callback"), QStringLiteral("signed-in") };

// The upper bound on waiting for a stored session to come back. Polled every sessionPoll, that is
// at most about 3 s / 50 ms = 60 checks before the route is evaluated anyway.
constexpr auto sessionWait = 3s;
constexpr auto sessionPoll = 50ms;
// When the test hook is set, Settings opens this long after the launch sequence ran.
constexpr auto settingsHookDelay = 250ms;
// The delay before the failed-start alert and the translocation alert are run.
constexpr auto alertDelay = 600ms;

} // namespace

// m_deps must stay declared before m_activationPolicyController, because the controller is built
// from the moved-in dependencies. A null hasOrdinaryWindow falls back to the widget scan.
AppDelegate::AppDelegate(Dependencies deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
    , m_activationPolicyController(*m_deps.activationPolicy, *m_deps.scheduler,
          m_deps.hasOrdinaryWindow ? m_deps.hasOrdinaryWindow : &ActivationPolicyController::anyOrdinaryWindowShown)
{
    // Second starts arrive as requests from construction on, even before the launch sequence runs.
    // Without a single-instance object, none arrive.
    if (m_deps.singleInstance) {
        connect(m_deps.singleInstance, &platform::SingleInstance::requestReceived, this,
            &AppDelegate::handleInstanceRequest);
    }
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching()
{
    // std::exchange stores true and returns the old value, so every call after the first returns
    // at once.
    if (std::exchange(m_launched, true))
        return;

    if (m_deps.installCrashCapture)
        m_deps.installCrashCapture();
    if (m_deps.installMenuSanitizer)
        m_deps.installMenuSanitizer();
    // Published before the instance check, so static helpers such as rearmGlobeMonitorIfNeeded can
    // reach the delegate through shared().
    s_shared = this;
    settingsLog(QStringLiteral("applicationDidFinishLaunching: AppDelegate.shared set"));

    // Test hook: either the switch, or the variable set to exactly "1", schedules Settings to
    // open. The captured QPointer drops the call if the delegate is destroyed first.
    if (m_deps.context.hasArgument(QStringLiteral("--present-settings-on-launch"))
        || m_deps.context.variable(QStringLiteral("QUORVANE_TEST_OPEN_SETTINGS")) == QLatin1String("1")) {
        m_deps.scheduler->after(settingsHookDelay, [self = QPointer<AppDelegate>(this)]() {
            if (!self)
                return;
            self->settingsLog(QStringLiteral("applicationDidFinishLaunching: TEST hook firing presentSettings()"));
            self->m_deps.windows->presentSettings();
        });
    }

    // A pending relaunch flag skips the single-instance check once and is cleared, so the next
    // ordinary launch checks again. Otherwise, a copy that finds another one running ends here,
    // before any policy or HUD is set up.
    if (m_deps.defaults->boolValue(relaunchPendingKey)) {
        // This copy was started by the previous one, which may still be quitting.
        m_deps.defaults->remove(relaunchPendingKey);
    } else if (m_deps.singleInstance && m_deps.singleInstance->isAnotherInstanceRunning()) {
        m_deps.terminate();
        return;
    }

    // Starts tray-only. Windows shown later promote through the controller.
    m_deps.activationPolicy->setPolicy(Policy::accessory);
    if (m_deps.installHud)
        m_deps.installHud();

    // Headless launches never show onboarding. They ask for a demotion on the next turn and arm
    // dictation with failures reported to the orchestrator instead of an alert.
    if (wasLaunchedHeadless()) {
        settingsLog(
            QStringLiteral("applicationDidFinishLaunching: headless/login-item launch \u2014 suppressing onboarding"));
        m_activationPolicyController.demoteWhenIdle(true);
        startOrchestratorIfPossible(false);
        checkAppTranslocation();
        observeActivation();
    } else {
        (void)interactiveLaunch();
        observeActivation();
    }
    // Runs on both routes, so the Globe takeover matches the current permissions and chosen key
    // from the start.
    syncGlobeTakeover();
}

bool AppDelegate::wasLaunchedHeadless() const
{
    // The login item is an autostart entry that passes the switch; there is no other way to tell.
    return m_deps.context.hasArgument(QStringLiteral("--background"));
}

QCoro::Task<> AppDelegate::interactiveLaunch()
{
    // Checked after every suspension, because the delegate may be destroyed while the coroutine
    // waits.
    QPointer<AppDelegate> self(this);
    LaunchAccount *account = m_deps.account;
    if (account && account->hasBridge()) {
        // The wait is for the account a stored session brings back; once the restore has found
        // none, there is nothing to wait for.
        const platform::TimePoint start = m_deps.clock->now();
        // Stops on an account ID, on a restore that found no account, or after 3 s. For example, a
        // restore that reports no account at 120 ms ends the wait at the third poll (150 ms).
        while (m_deps.clock->now() - start < sessionWait && !account->hasAccountID()
            && !account->restoreFoundNoAccount()) {
            co_await platform::sleepFor(*m_deps.scheduler, sessionPoll);
            if (!self)
                co_return;
        }
    }

    // The route alone decides what is shown. The wait above only gives the restore time to finish.
    const LaunchRoute route = co_await evaluateLaunchRoute();
    if (!self)
        co_return;
    if (route == LaunchRoute::signIn) {
        m_deps.windows->presentLoginFirstFlow(LoginFirstStep::signIn);
        co_return;
    }
    // With onboarding unfinished, missing permissions come first, then the record demo, whose
    // failed start may raise an alert because the user is present. With onboarding finished, both
    // checks are skipped.
    if (!m_deps.defaults->boolValue(hasCompletedOnboardingKey)) {
        if (requiredPermissionsMissing()) {
            m_deps.windows->presentLoginFirstFlow(LoginFirstStep::permissions);
            co_return;
        }
        if (!m_deps.defaults->boolValue(hasCompletedRecordDemoKey)) {
            startOrchestratorIfPossible(true);
            m_deps.windows->presentLoginFirstFlow(LoginFirstStep::recordDemo);
            co_return;
        }
    }
    // Reached when onboarding is done, or when permissions and the record demo are both done. A
    // failed start here is reported quietly.
    startOrchestratorIfPossible(false);
    checkAppTranslocation();
    // No onboarding to show: without a tray, the status window stands in for the tray icon.
    m_deps.windows->openStatusWindowIfNoTray();
}

QCoro::Task<LaunchRoute> AppDelegate::evaluateLaunchRoute()
{
    // Without an account bridge, the route rests on the onboarding flag alone: done means app,
    // otherwise sign-in.
    LaunchAccount *account = m_deps.account;
    if (!account || !account->hasBridge())
        co_return m_deps.defaults->boolValue(hasCompletedOnboardingKey) ? LaunchRoute::app : LaunchRoute::signIn;

    bool signedIn = false;
    // Any exception from the restore counts as signed out, which sends the user to sign-in instead
    // of failing the launch.
    try {
        signedIn = co_await account->restoreSignedIn();
    } catch (...) {
        signedIn = false;
    }
    Log::info(QStringLiteral("launch"),
        QStringLiteral("Launch route: signedIn=%1 -> route=%2")
            .arg(signedIn ? QStringLiteral("true") : QStringLiteral("false"),
                signedIn ? QStringLiteral("app") : QStringLiteral("sign_in")));
    co_return signedIn ? LaunchRoute::app : LaunchRoute::signIn;
}

bool AppDelegate::requiredPermissionsMissing()
{
    // No permissions service reads as nothing missing, so the flow moves past the permissions
    // step.
    PermissionsService *permissions = sharedPermissionsService;
    if (!permissions)
        return false;
    // Refreshed before reading, so the answer reflects the current grants.
    permissions->refresh();
    return permissions->microphone() != Status::granted || permissions->inputMonitoring() != Status::granted;
}

void AppDelegate::startOrchestratorIfPossible(bool presentAlert)
{
    DictationOrchestrator *orchestrator = sharedOrchestrator;
    if (!orchestrator)
        return;
    // A successful start needs nothing more. The rest builds the failure's message and reports it.
    const DictationResult<> started = orchestrator->start();
    if (started)
        return;
    const DictationError &error = started.error();
    Log::error(QStringLiteral("capture"), QStringLiteral("startOrchestratorIfPossible: orchestrator.start() failed"),
        ErrorInfo { error.typeName, error.description });

    // Relaunch is chosen only when a permissions service exists and input monitoring already reads
    // as granted.
    bool relaunch = false;
    if (PermissionsService *permissions = sharedPermissionsService) {
        permissions->refresh();
        // The start failed although access is there: only a new process picks it up.
        relaunch = permissions->inputMonitoring() == Status::granted;
    }
    QString message = relaunch ? relaunchMessage() : error.description;
    // The key monitor cannot tell why the keyboards cannot be read, nor which group reads them:
    // the remedy is the one the status window and onboarding give.
    if (!relaunch && m_deps.keyboardAccess && !m_deps.keyboardAccess->isReadable())
        message = m_deps.keyboardAccess->remedySentence();
    // The last resort when neither the relaunch text, the error, nor the keyboard remedy gave
    // words; it carries the error's type name.
    if (message.isEmpty())
        message = QStringLiteral("The operation couldn\u2019t be completed. (%1)").arg(error.typeName);

    // Quiet mode hands the message to the orchestrator's failed state and shows nothing.
    if (!presentAlert) {
        orchestrator->reportStartFailure(message);
        return;
    }
    // relaunch and message are captured by value because the alert runs 0.6 s later.
    m_deps.scheduler->after(alertDelay, [self = QPointer<AppDelegate>(this), relaunch, message]() {
        if (!self)
            return;
        Alert alert;
        if (relaunch) {
            const auto [key, reported] = self->dictationKey();
            alert = Alert { DictationKeyWords::restartTitle, DictationKeyWords::restartReason(key, reported),
                Alert::Style::informational, QStringLiteral("Restart Quorvane"), QStringLiteral("Later") };
        } else {
            alert = Alert { QStringLiteral("Finish setup in your desktop\u2019s settings"), message,
                Alert::Style::warning, QStringLiteral("Open Settings"), QStringLiteral("Later") };
        }
        // Only the first button acts. The permissions service is looked up again at that moment,
        // so if it is gone by then, the button does nothing.
        if (self->m_deps.alerts->run(alert) != Alerts::Response::first)
            return;
        PermissionsService *permissions = sharedPermissionsService;
        if (!permissions)
            return;
        if (relaunch)
            permissions->relaunchApp();
        else
            permissions->openInputMonitoringSettings();
    });
}

std::pair<HotkeyChoice, bool> AppDelegate::dictationKey() const
{
    // Prefers the keyboard-access view. Without it, the saved preference is used, or globeFn when
    // there is none, and the key is assumed to be reported.
    if (const KeyboardAccessStatus *access = m_deps.keyboardAccess)
        return { access->choice(), access->isKeyReported() };
    const HotkeyPreference *preference = sharedHotkeyPreference;
    return { preference ? preference->choice() : HotkeyChoice::globeFn, true };
}

QString AppDelegate::relaunchMessage() const
{
    const auto [key, reported] = dictationKey();
    return DictationKeyWords::restartToFinish(key, reported);
}

void AppDelegate::checkAppTranslocation()
{
    // A missing bundlePath gives an empty path, which never contains the marker, so the check does
    // nothing.
    const QString path = m_deps.bundlePath ? m_deps.bundlePath() : QString();
    if (!path.contains(QLatin1String("AppTranslocation")))
        return;
    // The flag is stored before the alert is scheduled, so the warning is scheduled at most once,
    // even if the alert never runs.
    if (m_deps.defaults->boolValue(translocationWarningShownKey))
        return;
    m_deps.defaults->setValue(translocationWarningShownKey, true);
    m_deps.scheduler->after(alertDelay, [self = QPointer<AppDelegate>(this), path]() {
        if (!self)
            return;
        // Becomes a regular application and activates, so the alert can come to the front.
        self->m_deps.activationPolicy->setPolicy(Policy::regular);
        self->m_deps.activationPolicy->activate();
        const Alert alert { QStringLiteral("Move Quorvane to Applications"),
            QStringLiteral("To enable automatic updates and keep your data in one place, drag Quorvane to your "
                           "Applications folder, then relaunch."),
            Alert::Style::warning, QStringLiteral("Show in File Manager"), QStringLiteral("Later") };
        const Alerts::Response response = self->m_deps.alerts->run(alert);
        // Checked again after the alert returns, in case the delegate went away while it ran.
        if (!self)
            return;
        if (response == Alerts::Response::first && self->m_deps.revealInFileManager)
            self->m_deps.revealInFileManager(path);
        // Drops back to tray-only unless an onboarding window exists, which keeps the regular
        // policy.
        if (!self->m_deps.windows->onboardingWindow())
            self->m_deps.activationPolicy->setPolicy(Policy::accessory);
    });
}

void AppDelegate::appDidBecomeActive()
{
    // The takeover setting is synced first so a restart picks it up. Then a stopped monitor is
    // re-armed, then the login-item state is refreshed.
    syncGlobeTakeover();
    rearmGlobeMonitorIfNeeded();
    if (LaunchAtLoginService *launchAtLogin = sharedLaunchAtLoginService)
        launchAtLogin->refresh();
}

void AppDelegate::syncGlobeTakeover()
{
    PermissionsService *permissions = sharedPermissionsService;
    GlobeKeyMonitor *monitor = sharedHotkeyMonitor;
    HotkeyPreference *preference = sharedHotkeyPreference;
    if (!permissions || !monitor || !preference)
        return;
    permissions->refresh();
    // The takeover is wanted only with accessibility granted and Globe/Fn chosen. An unchanged
    // value causes no restart.
    const bool wanted
        = permissions->accessibility() == Status::granted && preference->choice() == HotkeyChoice::globeFn;
    if (wanted == monitor->globeTakeoverEnabled())
        return;
    monitor->setGlobeTakeoverEnabled(wanted);
    // Only a running monitor is restarted. A stopped one gets the setting when it is next started.
    restartIfNeeded(*monitor);
}

void AppDelegate::rearmGlobeMonitorIfNeeded()
{
    GlobeKeyMonitor *monitor = sharedHotkeyMonitor;
    PermissionsService *permissions = sharedPermissionsService;
    // Nothing to do when a service is gone or the monitor already runs.
    if (!monitor || !permissions || monitor->isStarted())
        return;
    permissions->refresh();
    if (permissions->inputMonitoring() != Status::granted)
        return;
    Log::info(QStringLiteral("capture"),
        QStringLiteral("appDidBecomeActive: Input Monitoring granted but Globe tap not armed \u2014 re-arming"));
    // Goes through the published delegate because this method is static. Before the launch
    // sequence sets it, nothing is re-armed.
    if (AppDelegate *delegate = shared())
        delegate->startOrchestratorIfPossible(false);
}

void AppDelegate::restartIfNeeded(GlobeKeyMonitor &monitor)
{
    if (!monitor.isStarted())
        return;
    monitor.stop();
    // A start failure is logged and swallowed, leaving the monitor stopped until something starts
    // it again.
    try {
        monitor.start();
    } catch (const GlobeKeyMonitor::MonitorError &error) {
        Log::error(QStringLiteral("capture"), restartFailedMessage,
            ErrorInfo { QStringLiteral("GlobeKeyMonitor.MonitorError"), error.description() });
    }
}

void AppDelegate::openUrls(const QList<QUrl> &urls)
{
    for (const QUrl &url : urls)
        handleAuthURL(url);
}

bool AppDelegate::handleAuthURL(const QUrl &url, const QString &activationToken)
{
    // Scheme and host are compared in lowercase. Any other URL is declined.
    if (url.scheme().toLower() != QLatin1String("quorvane") || !authHosts.contains(url.host().toLower()))
        return false;
    LaunchAccount *account = m_deps.account;
    if (!account || !account->hasBridge())
        return false;
    // Only a redirect the account accepts switches the policy and activates. A declined one
    // returns false and leaves the caller's token unspent.
    if (!account->resume(url))
        return false;
    m_deps.activationPolicy->setPolicy(Policy::regular);
    account->activateForAuthReturn(m_deps.windows->onboardingWindow(), activationToken);
    return true;
}

void AppDelegate::handleReopen()
{
    QWidget *onboarding = m_deps.windows->onboardingWindow();
    // A visible onboarding window is brought forward: promote, unminimise, raise, then activate
    // its native window.
    if (onboarding && onboarding->isVisible()) {
        m_activationPolicyController.promoteForWindow();
        WindowFront::restore(onboarding);
        onboarding->raise();
        m_deps.activationPolicy->activate(onboarding->windowHandle());
        return;
    }
    // Finished onboarding goes straight to the status window, without evaluating the account.
    if (m_deps.defaults->boolValue(hasCompletedOnboardingKey)) {
        m_deps.windows->openStatusWindow();
        return;
    }
    (void)routeReopen();
}

QCoro::Task<> AppDelegate::routeReopen()
{
    QPointer<AppDelegate> self(this);
    // Unlike the launch, there is no session wait here. The order is sign-in, permissions, record
    // demo, then the status window.
    const LaunchRoute route = co_await evaluateLaunchRoute();
    if (!self)
        co_return;
    if (route == LaunchRoute::signIn) {
        m_deps.windows->presentLoginFirstFlow(LoginFirstStep::signIn);
    } else if (requiredPermissionsMissing()) {
        m_deps.windows->presentLoginFirstFlow(LoginFirstStep::permissions);
    } else if (m_deps.defaults->boolValue(hasCompletedRecordDemoKey)) {
        m_deps.windows->openStatusWindow();
    } else {
        startOrchestratorIfPossible(true);
        m_deps.windows->presentLoginFirstFlow(LoginFirstStep::recordDemo);
    }
}

void AppDelegate::handleInstanceRequest(const platform::InstanceRequest &request)
{
    Log::info(QStringLiteral("launch"),
        QStringLiteral("handleInstanceRequest: urls=%1 reopen=%2 activation=%3")
            .arg(request.urls.size())
            .arg(request.reopen ? QStringLiteral("true") : QStringLiteral("false"),
                request.activationToken.isEmpty() ? QStringLiteral("false") : QStringLiteral("true")));
    // The token came with the start that carried the redirect, so the sign-in's raise spends it.
    // A compositor honours a token once: only a token nobody spent is kept for the next
    // activation, and it replaces (or, when this start brought none, drops) an earlier start's.
    QString token = request.activationToken;
    // Each URL gets the still-unspent token. The first accepted redirect clears it, so later URLs
    // get an empty one.
    for (const QUrl &url : request.urls) {
        if (handleAuthURL(url, token))
            token.clear();
    }
    // Always called, so an empty token also replaces any stored earlier one.
    m_deps.activationPolicy->setActivationToken(token);
    if (request.reopen) {
        // Starting the app again is an activation as well as a request to show it.
        appDidBecomeActive();
        handleReopen();
    }
}

void AppDelegate::copyLastTranscription()
{
    TranscriptHistory *history = sharedTranscriptHistory;
    // Does nothing when history is gone or empty, or there is no pasteboard. The first item is the
    // one copied.
    if (!history || history->items().isEmpty() || !m_deps.pasteboard)
        return;
    (void)m_deps.pasteboard->writeText(history->items().first().text);
}

void AppDelegate::quit()
{
    m_deps.terminate();
}

void AppDelegate::settingsLog(const QString &text)
{
    // Writes only when a system log exists and is enabled for this subsystem and category at the
    // default type.
    if (m_deps.systemLog && m_deps.systemLog->isEnabled(logSubsystem, logCategory, platform::SystemLogType::Default))
        m_deps.systemLog->write(logSubsystem, logCategory, platform::SystemLogType::Default, text);
}

void AppDelegate::observeActivation()
{
    // Connected once, because applicationDidFinishLaunching runs once per delegate.
    if (m_deps.activation)
        connect(m_deps.activation, &platform::AppActivation::didBecomeActive, this, &AppDelegate::appDidBecomeActive);
}

} // namespace quorvane

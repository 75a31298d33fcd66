/*
 * Owns the Settings and onboarding windows, builds each on demand, and switches the activation
 * policy: regular while one is shown, accessory once it closes. presentSettings reuses a live
 * Settings window or builds a new one from the current services, and refuses when a required
 * service is missing. presentLoginFirstFlow raises a visible onboarding window, replaces a hidden
 * one, or builds a new one sized for the cursor's screen. Close signals from either window are
 * handled one scheduler turn later, and a pending sign-in is cancelled before the policy changes.
 * resetAndShowOnboarding signs out within a time limit, deletes the stored account items and local
 * data, drops both windows and opens onboarding at its sign-in step.
 */
#include "Quorvane/shell/AppWindows.h"

#include "Quorvane/account/AccountSessionService.h"
#include "Quorvane/diagnostics/Analytics.h"
#include "Quorvane/diagnostics/Log.h"
#include "Quorvane/onboarding/views/OnboardingWindow.h"
#include "Quorvane/settings/views/SettingsWindow.h"
#include "Quorvane/shell/ActivationPolicyController.h"
#include "Quorvane/ui/WindowFront.h"
#include "Quorvane/ui/WindowPlacement.h"
#include "TrelvoAccount/client/KeychainStorage.h"
#include "TrelvoAccount/client/TrelvoAccountDataStorage.h"
#include "platform/ActivationPolicy.h"
#include "platform/Defaults.h"
#include "platform/Screens.h"
#include "platform/SystemLog.h"

#include <QWindow>

namespace quorvane {

namespace {

using Policy = platform::ActivationPolicy::Policy;

// Subsystem and category for every settingsLog line; they are used both for the isEnabled check
// and for the write.
const QString logSubsystem = QStringLiteral("dev.trelvo.quorvane");
const QString logCategory = QStringLiteral("settings");

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString rectText(const QRect &rect)
{
    // Writes a rect as origin then size, e.g. QRect(10, 20, 300, 200) gives {{10, 20}, {300,
    // 200}}.
    return QStringLiteral("{{%1, %2}, {%3, %4}}").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

/// The screen whose whole area holds `point`; nothing when none does.
std::optional<int> screenContaining(const QList<platform::ScreenArea> &screens, QPoint point)
{
    // Screens are checked in list order, so where geometries overlap the earlier screen wins; an
    // empty list gives nothing.
    for (int i = 0; i < screens.size(); ++i) {
        if (screens[i].geometry.contains(point))
            return i;
    }
    return std::nullopt;
}

// Cancels the shared sleep as soon as the task ends, which makes endsWithin's wait return early.
// The shared_ptr keeps the sleep alive for whichever of the two coroutines finishes last.
QCoro::Task<> wakeWhenDone(QCoro::Task<void> task, std::shared_ptr<platform::CancellableSleep> sleep)
{
    co_await std::move(task);
    sleep->cancel();
}

/// Waits for `task` at most `limit`; true when it ended in time. The task runs on after a time-out.
QCoro::Task<bool> endsWithin(QCoro::Task<void> task, platform::Scheduler &scheduler, platform::Duration limit)
{
    // The same sleep is shared with wakeWhenDone, the only thing that can cancel it before the
    // limit.
    auto sleep = std::make_shared<platform::CancellableSleep>(scheduler);
    (void)wakeWhenDone(std::move(task), sleep);
    // True when the full limit elapsed, false when wakeWhenDone cancelled the sleep. For example,
    // a task that ends after 1 s of a 3 s limit cancels the sleep, and the function returns true.
    const bool ranOut = co_await sleep->sleep(limit);
    co_return !ranOut;
}

} // namespace

AppWindows::AppWindows(Dependencies deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
{ }

// Both observers are disconnected before the windows are deleted, so a willClose emitted during
// deletion no longer reaches this half-destroyed object. A QPointer that is already null makes its
// delete a no-op.
AppWindows::~AppWindows()
{
    disconnect(m_settingsWindowCloseObserver);
    disconnect(m_windowCloseObserver);
    delete m_settingsWindow.data();
    delete m_onboardingWindow.data();
}

// ---- Settings ----

SettingsWindow *AppWindows::settingsWindow() const
{
    return m_settingsWindow;
}

void AppWindows::presentSettings()
{
    settingsLog(QStringLiteral("presentSettings: invoked, hasExisting=%1, policy=%2")
                    .arg(boolText(m_settingsWindow != nullptr))
                    .arg(int(m_deps.activationPolicy->policy())));

    // The existing window is reused as it stands. It is re-centred only if it is off-screen
    // (forceCenter false), then brought back, raised and activated.
    if (SettingsWindow *window = m_settingsWindow) {
        // The policy turns regular before the window is shown, so the window appears as an
        // ordinary application window.
        m_deps.activationPolicy->setPolicy(Policy::regular);
        settingsLog(QStringLiteral("presentSettings: reusing existing window, policy \u2192 regular"));
        ensureSettingsWindowVisible(window, false);
        WindowFront::restore(window);
        window->show();
        window->raise();
        window->activateWindow();
        m_deps.activationPolicy->activate(window->windowHandle());
        // The observer must be attached again because restoreAccessoryPolicyIfIdle drops it after
        // each close.
        observeSettingsWindowClose(window);
        settingsLog(QStringLiteral("presentSettings: reuse complete, isVisible=%1, isKey=%2")
                        .arg(boolText(window->isVisible()), boolText(window->isActiveWindow())));
        return;
    }

    // The services are read fresh for every build. Without a factory, the empty set is left for
    // refuseWithoutServices to reject.
    SettingsServices services = m_deps.settingsServices ? m_deps.settingsServices() : SettingsServices {};
    // Refusal returns before any policy change, so the application keeps its current policy.
    if (refuseWithoutServices(services))
        return;

    m_deps.activationPolicy->setPolicy(Policy::regular);
    m_deps.activationPolicy->activate();
    settingsLog(QStringLiteral("presentSettings: policy \u2192 regular, activated"));

    // The callbacks hold only a QPointer, so they do nothing once this object is gone. The reset
    // coroutine's task is discarded and runs on by itself.
    QPointer<AppWindows> self(this);
    services.presentSignInStep = [self]() {
        if (self)
            self->presentLoginFirstFlow(LoginFirstStep::signIn);
    };
    services.resetAndShowOnboarding = [self]() {
        if (self)
            (void)self->resetAndShowOnboarding();
    };
    auto *window = new SettingsWindow(services);
    // The window is sized before it is placed, so frameGeometry already reflects its content when
    // it is centred.
    window->adjustSize();
    // A newly built window is always centred (forceCenter true), not only when it is off-screen.
    ensureSettingsWindowVisible(window, true);
    m_settingsWindow = window;

    settingsLog(QStringLiteral("presentSettings: built tabController + window, ordering front"));
    window->show();
    window->raise();
    window->activateWindow();
    m_deps.activationPolicy->activate(window->windowHandle());
    observeSettingsWindowClose(window);
    settingsLog(
        QStringLiteral("presentSettings: makeKeyAndOrderFront done, isVisible=%1").arg(boolText(window->isVisible())));
}

// Checks the services in a fixed order and logs only the first one missing, as an error; true
// means refuse. The last entry needs both a session and its bridge, so a session without a bridge
// also refuses.
bool AppWindows::refuseWithoutServices(const SettingsServices &services)
{
    const struct {
        bool present;
        const char *name;
        const char *tail;
    } required[] = {
        { services.orchestrator != nullptr, "sharedOrchestrator",
            " is nil \u2014 refusing to present (app stays in current policy)" },
        { services.updates != nullptr, "sharedUpdaterService", " is nil \u2014 refusing to present" },
        { services.vocabulary != nullptr, "sharedVocabularyStore", " is nil \u2014 refusing to present" },
        { services.history != nullptr, "sharedTranscriptHistory", " is nil \u2014 refusing to present" },
        { services.permissions != nullptr, "sharedPermissionsService", " is nil \u2014 refusing to present" },
        { services.hotkeyPreference != nullptr, "sharedHotkeyPreference", " is nil \u2014 refusing to present" },
        { services.sync != nullptr, "sharedSyncService", " is nil \u2014 refusing to present" },
        { services.launchAtLogin != nullptr, "sharedLaunchAtLoginService", " is nil \u2014 refusing to present" },
        { services.session && services.session->bridge(), "sharedAccountBridge", " is nil \u2014 refusing to present" },
    };
    for (const auto &service : required) {
        if (!service.present) {
            settingsLog(QStringLiteral("presentSettings: ") + QString::fromLatin1(service.name)
                    + QString::fromUtf8(service.tail),
                true);
            return true;
        }
    }
    return false;
}

void AppWindows::ensureSettingsWindowVisible(QWidget *window, bool forceCenter)
{
    const QList<platform::ScreenArea> screens = m_deps.screens->screens();
    // With no screens the window is left wherever it is.
    if (screens.isEmpty()) {
        settingsLog(QStringLiteral("ensureSettingsWindowVisible: NSScreen.screens is empty \u2014 skipping"), true);
        return;
    }
    const QRect frame = window->frameGeometry();
    // recentring gets the frame, the screens, the cursor, the screen holding the frame and
    // forceCenter, and returns nothing when the window should stay put.
    const auto moved = WindowPlacement::recentring(
        frame, screens, m_deps.screens->cursor(), WindowPlacement::screenHolding(frame, screens), forceCenter);
    if (!moved) {
        settingsLog(QStringLiteral("ensureSettingsWindowVisible: frame on-screen (%1) \u2014 leaving alone")
                        .arg(rectText(frame)));
        return;
    }
    window->move(moved->origin);
    // The screen index is logged one-based, so index 0 appears as screen 1.
    settingsLog(QStringLiteral("ensureSettingsWindowVisible: re-centered force=%1 on screen %2 at {%3, %4}")
                    .arg(boolText(forceCenter))
                    .arg(moved->screen + 1)
                    .arg(moved->origin.x())
                    .arg(moved->origin.y()));
}

void AppWindows::observeSettingsWindowClose(SettingsWindow *window)
{
    // Only one close connection exists at a time, so presenting the window again does not stack
    // handlers.
    disconnect(m_settingsWindowCloseObserver);
    // The handling runs after the close, once the window is hidden.
    m_settingsWindowCloseObserver = connect(window, &SettingsWindow::willClose, this, [this]() {
        // Deferred by a zero-delay scheduler turn. The QPointer skips the work if this object was
        // destroyed before it runs.
        m_deps.scheduler->after(platform::Duration { 0 }, [self = QPointer<AppWindows>(this)]() {
            if (!self)
                return;
            self->settingsLog(QStringLiteral("settings: willClose"));
            // The sign-in is cancelled before the policy may drop to accessory.
            self->cancelPendingSignIn();
            self->restoreAccessoryPolicyIfIdle();
        });
    });
}

void AppWindows::restoreAccessoryPolicyIfIdle()
{
    // Stays regular when another ordinary window, such as onboarding, is still visible. Either way
    // the observer is dropped, and the next presentSettings attaches a new one.
    const bool hadVisibleOrdinary = hasOrdinaryWindow();
    settingsLog(QStringLiteral("settings: restoreAccessoryPolicyIfIdle hadVisibleOrdinary=%1")
                    .arg(boolText(hadVisibleOrdinary)));
    if (!hadVisibleOrdinary)
        m_deps.activationPolicy->setPolicy(Policy::accessory);
    disconnect(m_settingsWindowCloseObserver);
    m_settingsWindowCloseObserver = {};
}

void AppWindows::cancelPendingSignIn()
{
    const SettingsServices services = m_deps.settingsServices ? m_deps.settingsServices() : SettingsServices {};
    // Cancelled only when a session with a bridge exists; the result of cancelSignIn is ignored.
    if (services.session && services.session->bridge())
        (void)services.session->bridge()->manager().cancelSignIn();
}

bool AppWindows::hasOrdinaryWindow() const
{
    // The injected check takes precedence; the ActivationPolicyController query is the fallback.
    return m_deps.hasOrdinaryWindow ? m_deps.hasOrdinaryWindow() : ActivationPolicyController::anyOrdinaryWindowShown();
}

void AppWindows::dropSettingsWindow()
{
    if (SettingsWindow *window = m_settingsWindow) {
        // Closing runs the window's normal close path. The pointer is cleared at once, so the next
        // presentSettings builds a fresh window even before the deferred deletion has happened.
        window->close();
        window->deleteLater();
    }
    m_settingsWindow = nullptr;
}

// ---- Onboarding ----

QWidget *AppWindows::onboardingWindow() const
{
    return m_onboardingWindow;
}

OnboardingContent *AppWindows::flowModel() const
{
    // Null when no onboarding window exists.
    return m_onboardingWindow ? m_onboardingWindow->content() : nullptr;
}

void AppWindows::openStatusWindow()
{
    // Does nothing when the callback is empty.
    if (m_deps.openStatusWindow)
        m_deps.openStatusWindow();
}

void AppWindows::openStatusWindowIfNoTray()
{
    if (m_deps.openStatusWindowIfNoTray)
        m_deps.openStatusWindowIfNoTray();
}

void AppWindows::presentLoginFirstFlow(LoginFirstStep step)
{
    if (!m_deps.makeOnboardingContent) {
        // Without the onboarding steps the app still works: dictation is armed and reachable.
        Log::info(QStringLiteral("launch"),
            QStringLiteral("presentLoginFirstFlow: the onboarding window is not available; arming dictation"));
        if (m_deps.startOrchestratorIfPossible)
            m_deps.startOrchestratorIfPossible(false);
        openStatusWindow();
        return;
    }
    const SettingsServices services = m_deps.settingsServices ? m_deps.settingsServices() : SettingsServices {};
    // Nothing is shown or logged when the orchestrator, permissions, session with bridge, hotkey
    // preference or launch-at-login service is missing. Unlike Settings, the updates, vocabulary,
    // history and sync services are not required here.
    if (!services.orchestrator || !services.permissions || !services.session || !services.session->bridge()
        || !services.hotkeyPreference || !services.launchAtLogin)
        return;

    // A visible window is only brought forward, and it is switched to the requested step only when
    // it shows a different one.
    if (OnboardingWindow *shown = m_onboardingWindow; shown && shown->isVisible()) {
        if (m_deps.promoteForWindow)
            m_deps.promoteForWindow();
        WindowFront::restore(shown);
        shown->raise();
        shown->activateWindow();
        if (OnboardingContent *model = shown->content(); model && model->step() != step)
            model->showStep(step);
        return;
    }
    // A hidden window is replaced.
    if (m_onboardingWindow) {
        // Disconnecting first keeps the replaced window's close from scheduling onboardingClosed
        // at all.
        disconnect(m_windowCloseObserver);
        dropOnboardingWindow();
    }

    const QList<platform::ScreenArea> screens = m_deps.screens->screens();
    // Uses the cursor's screen, else the first screen. With no screens at all, the size is
    // computed without an available area and the window is not moved.
    std::optional<int> screen = screenContaining(screens, m_deps.screens->cursor());
    if (!screen && !screens.isEmpty())
        screen = 0;
    const std::optional<QRect> available = screen ? std::optional<QRect>(screens[*screen].available) : std::nullopt;
    const QSize size = WindowPlacement::onboardingContentSize(available);

    // The window receives the quit callback.
    auto *window = new OnboardingWindow(size, m_deps.quit);
    window->setWindowTitle(OnboardingWindow::title(step));
    QPointer<AppWindows> self(this);
    QPointer<OnboardingWindow> held(window);
    OnboardingHostHooks hooks;
    // Drops the window and sets accessory first, then marks onboarding complete and arms
    // dictation. The status window opens after statusWindowDelay.
    hooks.onComplete = [self]() {
        if (!self)
            return;
        self->finishOnboardingWindow();
        self->completeOnboarding();
        self->m_deps.scheduler->after(statusWindowDelay, [self]() {
            if (self)
                self->openStatusWindow();
        });
    };
    // The resize hook captures the screens seam and the window rather than this, because
    // resizeFlowWindow is static.
    platform::Screens *screensSeam = m_deps.screens;
    hooks.resizeHostWindow = [held, screensSeam](LoginFirstStep next) {
        if (held)
            resizeFlowWindow(held, next, *screensSeam);
    };
    // hostWindow yields null once the window has been destroyed.
    hooks.hostWindow = [held]() -> QWidget * { return held.data(); };
    window->setContent(m_deps.makeOnboardingContent(step, hooks, window));
    if (available) {
        // The frame is read after the content is set, so the centring uses the window's real size.
        const QSize frame = window->frameGeometry().size();
        window->move(WindowPlacement::centeredFrame(frame, *available).topLeft());
    }

    m_deps.activationPolicy->setPolicy(Policy::regular);
    window->show();
    window->raise();
    window->activateWindow();
    m_deps.activationPolicy->activate(window->windowHandle());

    // Bound to this window: a close handled after a newer window replaced it leaves the newer one alone.
    m_windowCloseObserver = connect(window, &OnboardingWindow::willClose, this, [this, held]() {
        m_deps.scheduler->after(platform::Duration { 0 }, [self = QPointer<AppWindows>(this), held]() {
            if (self)
                self->onboardingClosed(held);
        });
    });
    m_onboardingWindow = window;
    // Falls back to Analytics::track when no track callback is injected.
    if (m_deps.track)
        m_deps.track(QStringLiteral("onboarding_started"));
    else
        Analytics::track(QStringLiteral("onboarding_started"));
}

void AppWindows::onboardingClosed(const QPointer<OnboardingWindow> &closed)
{
    // Ignores a destroyed or replaced window. Example: the reset drops window A and synchronously
    // presents B, so A's deferred close finds B as the current window and returns.
    if (!closed || closed != m_onboardingWindow)
        return;
    cancelPendingSignIn();
    // Goes straight to accessory without the idle check used for Settings; dictation is then armed
    // without alerts (false).
    m_deps.activationPolicy->setPolicy(Policy::accessory);
    disconnect(m_windowCloseObserver);
    m_windowCloseObserver = {};
    dropOnboardingWindow();
    if (m_deps.startOrchestratorIfPossible)
        m_deps.startOrchestratorIfPossible(false);
    // Without a tray nothing else would be left on the screen to reach the app by.
    openStatusWindowIfNoTray();
}

void AppWindows::dropOnboardingWindow()
{
    // Does not disconnect the close observer; callers disconnect first whenever the close handling
    // must not run.
    if (OnboardingWindow *window = m_onboardingWindow) {
        window->close();
        window->deleteLater();
    }
    m_onboardingWindow = nullptr;
}

void AppWindows::finishOnboardingWindow()
{
    disconnect(m_windowCloseObserver);
    m_windowCloseObserver = {};
    dropOnboardingWindow();
    // Accessory is set directly here, the same way the onboarding close does it.
    m_deps.activationPolicy->setPolicy(Policy::accessory);
}

void AppWindows::completeOnboarding()
{
    // The flag is stored first. The window is dropped only if it still exists, for example when
    // this is called directly rather than through onComplete, which has already dropped it.
    m_deps.defaults->setValue(hasCompletedOnboardingKey, true);
    if (m_onboardingWindow) {
        disconnect(m_windowCloseObserver);
        m_windowCloseObserver = {};
        dropOnboardingWindow();
    }
    if (m_deps.startOrchestratorIfPossible)
        m_deps.startOrchestratorIfPossible(true);
    if (m_deps.checkAppTranslocation)
        m_deps.checkAppTranslocation();
}

void AppWindows::resizeFlowWindow(QWidget *window, LoginFirstStep step, const platform::Screens &screens)
{
    const QList<platform::ScreenArea> areas = screens.screens();
    // Uses the screen that holds the window's frame, else the first screen.
    std::optional<int> screen = WindowPlacement::screenHolding(window->frameGeometry(), areas);
    if (!screen && !areas.isEmpty())
        screen = 0;
    const QSize target = WindowPlacement::onboardingContentSize(
        screen ? std::optional<QRect>(areas[*screen].available) : std::nullopt);
    // The minimum size and the title change for every step, even when no resize follows.
    window->setMinimumSize(target);
    window->setWindowTitle(OnboardingWindow::title(step));
    // Returns without moving when the size already matches or when there is no screen to centre
    // on.
    if (window->size() == target || !screen)
        return;
    // The decorations are the frame minus the client size. For example, a 820x640 frame around an
    // 800x600 client gives 20x40, so centring target plus decorations keeps the whole frame inside
    // the available area.
    const QSize decorations = window->frameGeometry().size() - window->size();
    const QRect frame = WindowPlacement::centeredFrame(target + decorations, areas[*screen].available);
    window->resize(target);
    window->move(frame.topLeft());
}

// ---- Reset ----

QCoro::Task<> AppWindows::resetAndShowOnboarding()
{
    // A reset requested while one is running is ignored.
    if (m_resetting)
        co_return;
    m_resetting = true;
    QPointer<AppWindows> self(this);
    Log::info(QStringLiteral("reset"), resetMessage);

    // The sign-out revokes the session at the identity service and deletes it through the account
    // manager, whose state follows. It needs the stored session, so it goes first; a revocation
    // that does not answer in time does not keep the reset waiting.
    const SettingsServices services = m_deps.settingsServices ? m_deps.settingsServices() : SettingsServices {};
    if (QPointer<AccountSessionService> session = services.session) {
        // signOutWait bounds only the wait; the sign-out keeps running after a time-out.
        const bool ended = co_await endsWithin(session->signOutAndWait(), *m_deps.scheduler, m_deps.signOutWait);
        if (!ended)
            Log::info(
                QStringLiteral("reset"), QStringLiteral("reset: the sign-out did not end in time; clearing anyway"));
    }
    // After the suspension this object may be gone; nothing below runs in that case.
    if (!self)
        co_return;

    if (m_deps.accountStorage) {
        // The three stored account items are removed one by one, and each removal's result is
        // ignored.
        for (const QString &key : { trelvo::KeychainStorage::Keys::session,
                 trelvo::KeychainStorage::Keys::oidcAuthState, trelvo::KeychainStorage::Keys::dpopJwkThumbprint })
            (void)m_deps.accountStorage->removeData(key);
    }
    // Only once the session is gone: nothing can fetch or push for the old account any more.
    if (m_deps.clearLocalData)
        m_deps.clearLocalData();
    // Without this flag the next launch treats onboarding as unfinished.
    m_deps.defaults->remove(hasCompletedOnboardingKey);

    // Both windows' close handling runs as for their close buttons; the onboarding window's finds a
    // newer window in its place and leaves it alone.
    dropSettingsWindow();
    dropOnboardingWindow();
    // Cleared before onboarding opens, so a later reset is accepted again.
    m_resetting = false;
    presentLoginFirstFlow(LoginFirstStep::signIn);
}

void AppWindows::settingsLog(const QString &text, bool error)
{
    const auto type = error ? platform::SystemLogType::Error : platform::SystemLogType::Default;
    // Writes only when a system log is injected and enabled for this subsystem, category and type;
    // the error flag selects the Error type.
    if (m_deps.systemLog && m_deps.systemLog->isEnabled(logSubsystem, logCategory, type))
        m_deps.systemLog->write(logSubsystem, logCategory, type, text);
}

} // namespace quorvane

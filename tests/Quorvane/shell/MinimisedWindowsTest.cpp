// Every path that shows one of the app's windows again brings it back when the user minimised it.
// Minimising needs a window manager: the cases run in a copy of this program on a private X server
// with one (Xvfb and openbox, from scripts/install-deps); run in the suite's own offscreen
// process they are skipped.
#include "tests/Quorvane/account/AccountHarness.h"
#include "tests/Quorvane/settings/views/SettingsFixture.h"
#include "tests/support/RunTask.h"
#include "tests/support/WindowManagerDesktop.h"

#include "Quorvane/account/LaunchAccount.h"
#include "Quorvane/dictation/AudioLevelMeter.h"
#include "Quorvane/onboarding/views/OnboardingContent.h"
#include "Quorvane/settings/UpdateControls.h"
#include "Quorvane/settings/views/SettingsWindow.h"
#include "Quorvane/shell/AppDelegate.h"
#include "Quorvane/shell/AppWindows.h"
#include "Quorvane/shell/StatusWindow.h"
#include "platform/linux/GuiWindowRaiser.h"
#include "platform/linux/QtScreens.h"
#include "platform/linux/WindowActivationPolicy.h"

#include <QGuiApplication>
#include <QWindow>

using namespace quorvane;
using namespace std::chrono_literals;
using test::waitUntil;

namespace {

// Update controls that offer no check, report no status message and do nothing when asked to
// check. Settings gets them through settingsServices in SetUp.
class NoUpdates final : public UpdateControls
{
public:
    [[nodiscard]] bool canCheckForUpdates() const override { return false; }
    [[nodiscard]] std::optional<QString> statusMessage() const override { return std::nullopt; }
    void checkForUpdates() override { }
};

// Onboarding content that only remembers the step it was last given. makeOnboardingContent in
// SetUp builds one for each onboarding window.
class PlainOnboarding final : public OnboardingContent
{
public:
    PlainOnboarding(LoginFirstStep step, QWidget *parent)
        : OnboardingContent(parent)
        , m_step(step)
    { }
    [[nodiscard]] LoginFirstStep step() const override { return m_step; }
    void showStep(LoginFirstStep step) override { m_step = step; }

private:
    // Set from the factory's step argument and replaced by each showStep call; step() returns it.
    LoginFirstStep m_step;
};

/// The browser's sign-in comes back and is taken; the raise is the desktop's own.
class ReturningAccount final : public LaunchAccount
{
public:
    [[nodiscard]] bool hasBridge() const override { return true; }
    [[nodiscard]] bool hasAccountID() const override { return true; }
    [[nodiscard]] bool restoreFoundNoAccount() const override { return false; }
    QCoro::Task<bool> restoreSignedIn() override { co_return true; }
    bool resume(const QUrl &) override { return true; }
    void activateForAuthReturn(QWidget *window, const QString &activationToken) override
    {
        // A null window reaches the raiser as a null handle, and the activation token is passed
        // through unchanged.
        raiser.bringForward(window ? window->windowHandle() : nullptr, activationToken);
    }
    platform::GuiWindowRaiser raiser;
};

class MinimisedWindowsUnderAWindowManager : public test::SettingsFixture
{
protected:
    // The skip comes before anything is built, so a process without a window manager creates no
    // harness, service or window.
    void SetUp() override
    {
        if (!test::WindowManagerDesktop::runsUnderOne())
            GTEST_SKIP() << "needs an X server with a window manager (run by MinimisedWindows.*)";
        SettingsFixture::SetUp();
        harness.makeService();
        harness.attach();

        AppWindows::Dependencies deps;
        // This runs each time settings services are wanted. It starts from the fixture's
        // services() and swaps in NoUpdates and the harness's session. It captures this, so the
        // fixture must outlive windows.
        deps.settingsServices = [this]() {
            SettingsServices s = services();
            s.updates = &updates;
            s.session = harness.service.get();
            return s;
        };
        deps.activationPolicy = &policy;
        deps.screens = &screens;
        deps.scheduler = &time;
        deps.systemLog = &systemLog;
        deps.defaults = &defaults;
        deps.makeOnboardingContent = [](LoginFirstStep step, OnboardingHostHooks, QWidget *parent) {
            return new PlainOnboarding(step, parent);
        };
        // The lambda reads statusWindow when it is called, not when it is bound. That is why it
        // can name the window created on the statement below.
        deps.openStatusWindow = [this]() { statusWindow->present(); };
        windows = std::make_unique<AppWindows>(std::move(deps));
        // No tray here: the status window is an ordinary window.
        statusWindow = std::make_unique<StatusWindow>(MenuBarView::Dependencies { orchestrator.get(), history.get(),
                                                          &meter, &pasteboard, &time, &time, &systemLog, {} },
            screens);

        // The delegate is built last because it needs windows.get() and the fixture's account.
        AppDelegate::Dependencies delegateDeps;
        delegateDeps.defaults = &defaults;
        delegateDeps.scheduler = &time;
        delegateDeps.clock = &time;
        delegateDeps.activationPolicy = &policy;
        delegateDeps.windows = windows.get();
        delegateDeps.account = &account;
        delegate = std::make_unique<AppDelegate>(std::move(delegateDeps));
    }

    // The delegate holds windows.get(), so it is released before windows. The status window goes
    // between the two.
    void TearDown() override
    {
        delegate.reset();
        statusWindow.reset();
        windows.reset();
    }

    /// Minimised by the window manager: unmapped, and said so to the app.
    [[nodiscard]] static bool minimise(QWidget *window)
    {
        // Minimising only starts once the widget has a native window that is exposed. If that
        // never happens within waitUntil's wait, this returns false.
        if (!waitUntil([&]() { return window->windowHandle() && window->windowHandle()->isExposed(); }))
            return false;
        window->showMinimized();
        // Both must hold: Qt's minimised state and the loss of exposure. Together they show the
        // window manager really unmapped the window, not just that the widget flag was set.
        return waitUntil([&]() { return window->isMinimized() && !window->windowHandle()->isExposed(); });
    }
    [[nodiscard]] static bool backOnScreen(QWidget *window)
    {
        // The reverse of the final check in minimise: no longer minimised, and exposed again.
        return waitUntil([&]() { return !window->isMinimized() && window->windowHandle()->isExposed(); });
    }

    test::AccountHarness harness;
    NoUpdates updates;
    AudioLevelMeter meter;
    platform::WindowActivationPolicy policy;
    platform::QtScreens screens;
    ReturningAccount account;
    std::unique_ptr<AppWindows> windows;
    std::unique_ptr<StatusWindow> statusWindow;
    std::unique_ptr<AppDelegate> delegate;
};

} // namespace

TEST_F(MinimisedWindowsUnderAWindowManager, EveryShowPathBringsTheMinimisedWindowBack)
{
    // open shows the window and returns it. showAgain is the path under test, run while that
    // window is minimised.
    const struct {
        const char *name;
        std::function<QWidget *()> open;
        std::function<void()> showAgain;
    } paths[] = {
        { "Settings\u2026",
            [this]() {
                windows->presentSettings();
                return static_cast<QWidget *>(windows->settingsWindow());
            },
            [this]() { windows->presentSettings(); } },
        { "a second start while onboarding is shown",
            [this]() {
                windows->presentLoginFirstFlow(LoginFirstStep::signIn);
                return windows->onboardingWindow();
            },
            [this]() { delegate->handleReopen(); } },
        { "onboarding asked for again",
            [this]() {
                windows->presentLoginFirstFlow(LoginFirstStep::signIn);
                return windows->onboardingWindow();
            },
            [this]() { windows->presentLoginFirstFlow(LoginFirstStep::permissions); } },
        { "the return from the browser sign-in",
            [this]() {
                windows->presentLoginFirstFlow(LoginFirstStep::signIn);
                return windows->onboardingWindow();
            },
            [this]() {
                // The callback URL must be accepted. This check is separate from the window coming
                // back, which the loop checks.
                EXPECT_TRUE(delegate->handleAuthURL(QUrl(QStringLiteral("quorvane://auth/callback?code=c0de"))));
            } },
        { "a second start shows the status window without a tray",
            [this]() {
                // Onboarding is marked done before the status window opens, matching this path's
                // case of a second start that shows the status window.
                defaults.setValue(AppDelegate::hasCompletedOnboardingKey, true);
                statusWindow->present();
                return static_cast<QWidget *>(statusWindow->view());
            },
            [this]() { delegate->handleReopen(); } },
    };
    // Each path opens, minimises, shows again and closes its window in turn. An ASSERT failure on
    // one path stops the remaining paths, and SCOPED_TRACE names the path that failed.
    for (const auto &path : paths) {
        SCOPED_TRACE(path.name);
        QWidget *window = path.open();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(minimise(window));
        path.showAgain();
        EXPECT_TRUE(backOnScreen(window));
        // The close's events are handled before the next path opens a window. Three of the paths
        // open the onboarding window again.
        window->close();
        QCoreApplication::processEvents();
    }
}

// Runs the cases above in a copy of this program on an X server with a window manager.
TEST(MinimisedWindows, EveryShowPathRestoresTheWindowUnderAWindowManager)
{
    // The test skips when the tools are missing, with the returned text as the reason.
    if (const QString missing = test::WindowManagerDesktop::missingTools(); !missing.isEmpty())
        GTEST_SKIP() << qPrintable(missing);
    test::WindowManagerDesktop desktop;
    QString whyNot;
    // A failed start reports whyNot. The desktop's screen is 1024 by 768.
    ASSERT_TRUE(desktop.start(QSize(1024, 768), whyNot)) << qPrintable(whyNot);
    // The fixture's cases run in a copy of this program, in the desktop's environment, where
    // runsUnderOne lets their SetUp go on.
    test::WindowManagerDesktop::runCases(
        desktop.environment(), QStringLiteral("MinimisedWindowsUnderAWindowManager.*"));
}

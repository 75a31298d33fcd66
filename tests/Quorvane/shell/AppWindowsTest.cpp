/*
 * Exercises AppWindows, which builds, reuses and closes the Settings and onboarding windows,
 * switches the app's activation policy around them and runs the account reset, against fakes for
 * policy, screens, virtual time and account storage. The fixture builds AppWindows lazily in
 * windows() from Dependencies whose callbacks only count calls or append to the shared `order`
 * list, so a test reads back what the windows asked of the app and in which sequence. Close
 * handling is queued, so tests call settle() before checking what a close changed. TearDown
 * destroys the windows first, then settles so their pending deletions run inside the test.
 */
#include "tests/Quorvane/settings/views/SettingsFixture.h"

#include "tests/Quorvane/account/AccountHarness.h"

#include "Quorvane/history/views/HistoryPane.h"
#include "Quorvane/onboarding/views/OnboardingWindow.h"
#include "Quorvane/settings/UpdateControls.h"
#include "Quorvane/settings/views/SettingsView.h"
#include "Quorvane/settings/views/SettingsWindow.h"
#include "Quorvane/shell/AppWindows.h"
#include "Quorvane/ui/WindowPlacement.h"
#include "platform/fake/FakeActivationPolicy.h"
#include "platform/fake/FakeScreens.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QTabWidget>
#include <QTest>

using namespace quorvane;
using namespace std::chrono_literals;
using Policy = platform::ActivationPolicy::Policy;
using Keys = trelvo::KeychainStorage::Keys;

namespace {

// Update controls that offer nothing. Presenting Settings is refused while the updates service is
// null, so `withUpdates` switches between pointing at this object and passing nullptr.
class NoUpdates final : public UpdateControls
{
public:
    [[nodiscard]] bool canCheckForUpdates() const override { return false; }
    [[nodiscard]] std::optional<QString> statusMessage() const override { return std::nullopt; }
    void checkForUpdates() override { }
};

/// Onboarding content that only remembers its step.
class FakeOnboarding final : public OnboardingContent
{
public:
    // The hooks are kept public so tests can call resizeHostWindow, hostWindow and onComplete the
    // way real content would.
    FakeOnboarding(LoginFirstStep step, OnboardingHostHooks hooks, QWidget *parent)
        : OnboardingContent(parent)
        , hooks(std::move(hooks))
        , m_step(step)
    { }
    [[nodiscard]] LoginFirstStep step() const override { return m_step; }
    // Counts every call, including one with the step already shown, so a test can tell whether
    // AppWindows skipped a re-step to the same step.
    void showStep(LoginFirstStep step) override
    {
        m_step = step;
        ++stepChanges;
    }

    OnboardingHostHooks hooks;
    int stepChanges = 0;

private:
    LoginFirstStep m_step;
};

/// The account library's store, with a line in `order` for each item the reset deletes.
class RecordingStorage final : public trelvo::TrelvoAccountDataStorage
{
public:
    // The list is held by reference, so it must outlive every holder of this storage. In the
    // fixture `order` is declared before `m_windows`, so it is destroyed after the windows that
    // own this wrapper.
    RecordingStorage(std::shared_ptr<trelvo::TrelvoAccountDataStorage> inner, QStringList &order)
        : m_inner(std::move(inner))
        , m_order(order)
    { }
    void setData(const QByteArray &data, const QString &key) override { m_inner->setData(data, key); }
    [[nodiscard]] trelvo::StorageReadResult readData(const QString &key) override { return m_inner->readData(key); }
    // Logs before forwarding, so the entry marks the moment the reset asked for the deletion and
    // appears even if the inner removal fails.
    [[nodiscard]] std::optional<trelvo::TrelvoError> removeData(const QString &key) override
    {
        m_order.append(QStringLiteral("delete ") + key);
        return m_inner->removeData(key);
    }

private:
    std::shared_ptr<trelvo::TrelvoAccountDataStorage> m_inner;
    QStringList &m_order;
};

class AppWindowsTest : public test::SettingsFixture
{
protected:
    // The session service is made here but not attached; tests call harness.attach() themselves,
    // and the refusal test depends on the bridge being absent.
    void SetUp() override
    {
        SettingsFixture::SetUp();
        harness.makeService();
    }

    // Built on first use so a test can set policy, screens or defaults first. settingsServices is
    // a callable that reads `withUpdates` each time it runs, so flipping the flag after
    // construction still changes what the next presentSettings sees.
    AppWindows &windows()
    {
        if (m_windows)
            return *m_windows;
        AppWindows::Dependencies deps;
        deps.settingsServices = [this]() {
            SettingsServices s = services();
            s.updates = withUpdates ? &updates : nullptr;
            s.session = harness.service.get();
            return s;
        };
        deps.activationPolicy = &policy;
        deps.screens = &screens;
        deps.scheduler = &harness.time;
        deps.systemLog = &systemLog;
        deps.defaults = &defaults;
        // Wraps the harness storage so each key the reset deletes lands in `order` between the
        // revoke and sign-out entries and the local-data and onboarding entries.
        deps.accountStorage = std::make_shared<RecordingStorage>(harness.storage, order);
        deps.clearLocalData = [this]() { order.append(QStringLiteral("clear local data")); };
        // Records the step's integer value ("onboarding at 0" in the reset test) before building
        // the content. This shows that onboarding opened only after local data was cleared.
        deps.makeOnboardingContent = [this](LoginFirstStep step, OnboardingHostHooks hooks, QWidget *parent) {
            order.append(QStringLiteral("onboarding at %1").arg(int(step)));
            auto *content = new FakeOnboarding(step, std::move(hooks), parent);
            contents.append(content);
            return content;
        };
        deps.promoteForWindow = [this]() { ++promotions; };
        deps.startOrchestratorIfPossible = [this](bool alert) { armed.append(alert); };
        deps.checkAppTranslocation = [this]() { ++translocationChecks; };
        deps.openStatusWindow = [this]() { ++statusWindowsOpened; };
        deps.openStatusWindowIfNoTray = [this]() { ++statusWindowsIfNoTray; };
        // Each tracked event is stored with empty properties; the onboarding test compares only
        // the names.
        deps.track = [this](const QString &event) { events.append({ event, {} }); };
        m_windows = std::make_unique<AppWindows>(std::move(deps));
        return *m_windows;
    }

    // Keeps only the text of settings-category lines from index `from` on. Passing the log size
    // taken before a call isolates what that call logged, as the reuse check in the first test
    // does.
    [[nodiscard]] QStringList settingsLog(qsizetype from = 0) const
    {
        QStringList lines;
        for (const auto &line : systemLog.lines().mid(from)) {
            if (line.category == QLatin1String("settings"))
                lines.append(line.text);
        }
        return lines;
    }
    /// Runs what the windows' close handling queued.
    void settle()
    {
        // Due timers run first so scheduled close work can post its events, then the event loop
        // runs them. Deferred deletes are sent last and explicitly, because deleteLater objects
        // are not destroyed by processEvents alone.
        harness.time.runDue();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    /// Runs the reset to its end; the virtual time moves only for what is due now.
    bool reset()
    {
        // `task` keeps the reset running until the wait ends. The result is false if waitUntil
        // gives up while isResetting stays true, for instance when a revocation is held and its
        // deadline is never reached.
        auto task = windows().resetAndShowOnboarding();
        return test::waitUntil([&]() {
            harness.time.runDue();
            return !windows().isResetting();
        });
    }
    [[nodiscard]] OnboardingWindow *onboarding()
    {
        // Null both when no onboarding window exists and when the window is not an
        // OnboardingWindow.
        return qobject_cast<OnboardingWindow *>(windows().onboardingWindow());
    }

    void TearDown() override
    {
        // The windows go first so that anything they queue while being destroyed is flushed by
        // settle while the fakes still exist.
        m_windows.reset();
        settle();
    }

    test::AccountHarness harness;
    NoUpdates updates;
    bool withUpdates = true;
    platform::FakeActivationPolicy policy;
    platform::FakeScreens screens;
    QStringList order;
    // QPointer entries turn null if a window deletes its content, instead of dangling.
    QList<QPointer<FakeOnboarding>> contents;
    int promotions = 0;
    // One entry per startOrchestratorIfPossible call, holding its alert flag; false means rearmed
    // quietly.
    QList<bool> armed;
    int translocationChecks = 0;
    int statusWindowsOpened = 0;
    int statusWindowsIfNoTray = 0;

private:
    std::unique_ptr<AppWindows> m_windows;
};

} // namespace

TEST_F(AppWindowsTest, SettingsIsBuiltOnceWithATabPerPaneAndShownAgainWhereItWasLeft)
{
    harness.attach();
    // Starting tray-only makes the switch to regular on presenting visible in both the policy and
    // the log.
    policy.setPolicy(Policy::accessory);
    windows().presentSettings();
    SettingsWindow *window = windows().settingsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->objectName(), QStringLiteral("QuorvaneSettingsWindow"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("General"));
    auto *tabs = find<QTabWidget>(window, "settingsTabs");
    QStringList labels;
    for (int i = 0; i < tabs->count(); ++i)
        labels.append(tabs->tabText(i));
    EXPECT_EQ(labels,
        QStringList({ QStringLiteral("General"), QStringLiteral("Vocabulary"), QStringLiteral("History"),
            QStringLiteral("Account"), QStringLiteral("About") }));
    EXPECT_EQ(window->view(SettingsPane::about)->size(), QSize(540, 480));
    window->setCurrentPane(SettingsPane::account);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Account"));
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(policy.policy(), Policy::regular);
    // The placement line's coordinates are read from the window, so the check does not depend on
    // the fake screen's size, only on force=true for a first build.
    EXPECT_EQ(settingsLog(),
        QStringList({ QStringLiteral("presentSettings: invoked, hasExisting=false, policy=1"),
            QStringLiteral("presentSettings: policy \u2192 regular, activated"),
            QStringLiteral("ensureSettingsWindowVisible: re-centered force=true on screen 1 at {%1, %2}")
                .arg(window->x())
                .arg(window->y()),
            QStringLiteral("presentSettings: built tabController + window, ordering front"),
            QStringLiteral("presentSettings: makeKeyAndOrderFront done, isVisible=true") }));

    // Closed alone, the app goes back to tray-only; shown again it is the same window, where it was.
    window->move(300, 200);
    // The return to accessory happens in queued close handling, so the policy is checked only
    // after settle.
    window->close();
    settle();
    EXPECT_EQ(policy.policy(), Policy::accessory);
    const qsizetype logged = systemLog.lines().size();
    windows().presentSettings();
    EXPECT_EQ(windows().settingsWindow(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->pos(), QPoint(300, 200));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Account"));
    // Only the first three lines are pinned. The third shows that a frame still on screen is left
    // where the user put it.
    EXPECT_EQ(settingsLog(logged).mid(0, 3),
        QStringList({ QStringLiteral("presentSettings: invoked, hasExisting=true, policy=1"),
            QStringLiteral("presentSettings: reusing existing window, policy \u2192 regular"),
            QStringLiteral("ensureSettingsWindowVisible: frame on-screen ({{%1, %2}, {%3, %4}}) \u2014 leaving alone")
                .arg(window->frameGeometry().x())
                .arg(window->frameGeometry().y())
                .arg(window->frameGeometry().width())
                .arg(window->frameGeometry().height()) }));

    // Dragged off every screen: centred on the screen under the pointer.
    window->move(5000, 5000);
    // Adds a second screen to the right with equal full and available areas; the pointer at
    // 2500,500 lies on it. The centre is 1920+1280/2=2560 by 0+1024/2=512, and the top-left is
    // that centre minus half the frame, rounded half away from zero. For example, a 600-pixel-wide
    // frame gives x=2260.
    screens.areas.append({ QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 1024) });
    screens.pointer = { 2500, 500 };
    windows().presentSettings();
    EXPECT_EQ(window->frameGeometry().topLeft(),
        QPoint(WindowPlacement::roundedHalfAway(2560 - window->frameGeometry().width() / 2.0),
            WindowPlacement::roundedHalfAway(512 - window->frameGeometry().height() / 2.0)));
}

// Ctrl+W closes Settings as its close button does (hidden, the app back to tray-only, the same window
// next time), also while a text field has the focus. Escape stays the dictation's cancel: it closes
// nothing.
TEST_F(AppWindowsTest, CtrlWClosesSettingsAsItsCloseButtonDoesWhereverTheFocusIs)
{
    harness.attach();
    const struct {
        const char *name;
        SettingsPane pane;
        const char *field; // null: the focus stays where the window puts it
    } cases[] = {
        { "the window", SettingsPane::general, nullptr },
        { "a text field", SettingsPane::vocabulary, "misheardField" },
    };
    QPointer<SettingsWindow> first;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        windows().presentSettings();
        SettingsWindow *window = windows().settingsWindow();
        ASSERT_NE(window, nullptr);
        if (!first)
            first = window;
        // The second case must get the window kept by the first case's Ctrl+W, not a new one.
        EXPECT_EQ(window, first.data());
        window->setCurrentPane(c.pane);
        // Key clicks are sent only once the window is active; a failed activation stops this case
        // rather than sending keys to an inactive window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        if (c.field) {
            auto *field = find<QLineEdit>(window, c.field);
            field->setFocus();
            ASSERT_TRUE(field->hasFocus());
        }
        // With no focus widget the keys go to the window itself, which is the plain-window case.
        QWidget *focus = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        ASSERT_EQ(focus->window(), window);

        QTest::keyClick(focus, Qt::Key_Escape);
        EXPECT_TRUE(window->isVisible());
        QTest::keyClick(focus, Qt::Key_W, Qt::ControlModifier);
        EXPECT_FALSE(window->isVisible());
        settle();
        EXPECT_EQ(policy.policy(), Policy::accessory);
        EXPECT_EQ(windows().settingsWindow(), window) << "kept for the next time";
    }
}

TEST_F(AppWindowsTest, TheHistoryTabShowsTheHistoryPaneWithItsSyncRowOnlyWhileSignedIn)
{
    harness.attach();
    windows().presentSettings();
    SettingsWindow *window = windows().settingsWindow();
    ASSERT_NE(window, nullptr);
    window->setCurrentPane(SettingsPane::history);
    auto *pane = qobject_cast<HistoryPane *>(window->view(SettingsPane::history)->content());
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(pane->isVisible());
    auto *syncRow = find<QWidget>(pane, "syncRow");
    // isVisibleTo(pane) checks the row's own shown state relative to the pane, whatever the
    // window's visibility.
    const auto rowShown = [&]() { return syncRow->isVisibleTo(pane); };
    EXPECT_FALSE(rowShown());

    EXPECT_TRUE(test::runTask(harness.service->signIn(trelvo::OAuthDriver::ProviderHint::google)));
    // Sign-in state reaches the pane asynchronously, so the row is polled rather than checked at
    // once.
    ASSERT_TRUE(test::waitUntil(rowShown)) << "signed in";

    // The account library going away leaves no session either.
    harness.service->attach(nullptr);
    EXPECT_FALSE(rowShown());
    harness.service->attach(harness.bridge.get());
    EXPECT_TRUE(rowShown());

    // The sign-out is also picked up asynchronously, hence the wait below.
    test::runTask(harness.service->signOutAndWait());
    ASSERT_TRUE(test::waitUntil([&]() { return !rowShown(); })) << "signed out";
}

TEST_F(AppWindowsTest, SettingsIsRefusedWhileASharedServiceIsMissing)
{
    // Set before the first windows() call, but because the services callable reads the flag on
    // each call it could equally be set later.
    withUpdates = false;
    policy.setPolicy(Policy::accessory);
    windows().presentSettings();
    EXPECT_EQ(windows().settingsWindow(), nullptr);
    EXPECT_EQ(policy.policy(), Policy::accessory);
    EXPECT_EQ(settingsLog().last(),
        QStringLiteral("presentSettings: sharedUpdaterService is nil \u2014 refusing to present"));
    // Guards last() below and checks that the refusal is written as an error entry, not just a
    // settings line.
    ASSERT_FALSE(systemLog.lines().isEmpty());
    EXPECT_EQ(systemLog.lines().last().type, platform::SystemLogType::Error);

    // The account library is the last one asked for.
    withUpdates = true;
    windows().presentSettings();
    EXPECT_EQ(
        settingsLog().last(), QStringLiteral("presentSettings: sharedAccountBridge is nil \u2014 refusing to present"));
    EXPECT_EQ(windows().settingsWindow(), nullptr);
}

TEST_F(AppWindowsTest, ClosingSettingsCancelsAWaitingSignInAndKeepsTheAppOrdinaryWhileOnboardingShows)
{
    // With `follows` off the sign-in stays pending after the browser is opened, which the wait on
    // opened() relies on.
    harness.browser.follows = false;
    harness.attach();
    windows().presentSettings();
    windows().presentLoginFirstFlow(LoginFirstStep::signIn);
    auto signIn = harness.service->signIn(trelvo::OAuthDriver::ProviderHint::google);
    ASSERT_TRUE(test::waitUntil([&]() { return !harness.browser.opened().isEmpty(); }));

    windows().settingsWindow()->close();
    settle();
    // Closing Settings ends the pending sign-in with AuthError instead of leaving it waiting.
    EXPECT_THROW(test::runTask(std::move(signIn)), AuthError);
    EXPECT_EQ(policy.policy(), Policy::regular) << "the onboarding window is still shown";
    EXPECT_TRUE(
        settingsLog().contains(QStringLiteral("settings: restoreAccessoryPolicyIfIdle hadVisibleOrdinary=true")));
}

TEST_F(AppWindowsTest, OnboardingOpensAtAStepSizedForTheScreenAndIsReSteppedWhileShown)
{
    harness.attach();
    // One screen whose available area leaves out the top 50 pixels; the whole frame must fit in
    // that available rect.
    screens.areas = { { QRect(0, 0, 1000, 650), QRect(0, 50, 1000, 600) } };
    screens.pointer = { 500, 300 };
    windows().presentLoginFirstFlow(LoginFirstStep::signIn);
    OnboardingWindow *window = onboarding();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Sign in to Quorvane"));
    EXPECT_EQ(window->minimumSize(), QSize(520, 552));
    EXPECT_TRUE(QRect(0, 50, 1000, 600).contains(window->frameGeometry()));
    EXPECT_EQ(policy.policy(), Policy::regular);
    EXPECT_EQ(eventNames(), QStringList { QStringLiteral("onboarding_started") });
    ASSERT_NE(window->menuBar(), nullptr);
    QStringList menus;
    for (QAction *menu : window->menuBar()->actions())
        menus.append(menu->text());
    EXPECT_EQ(menus, QStringList({ QStringLiteral("Quorvane"), QStringLiteral("Edit") }));

    // Re-stepping while shown keeps the same window and content and calls showStep once;
    // promotions is still 1 after the two presents.
    windows().presentLoginFirstFlow(LoginFirstStep::permissions);
    EXPECT_EQ(onboarding(), window);
    ASSERT_EQ(contents.size(), 1);
    EXPECT_EQ(contents[0]->step(), LoginFirstStep::permissions);
    EXPECT_EQ(contents[0]->stepChanges, 1);
    EXPECT_EQ(promotions, 1);
    windows().presentLoginFirstFlow(LoginFirstStep::permissions);
    EXPECT_EQ(contents[0]->stepChanges, 1) << "the same step changes nothing";

    // The content's resize hook retitles the host for the new step without tracking another event.
    contents[0]->hooks.resizeHostWindow(LoginFirstStep::recordDemo);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Try it once"));
    EXPECT_EQ(contents[0]->hooks.hostWindow(), window);
    EXPECT_EQ(eventNames().size(), 1);
}

TEST_F(AppWindowsTest, ClosingOnboardingRearmsDictationQuietlyAndCompletingItOpensTheStatusWindowLater)
{
    harness.attach();
    windows().presentLoginFirstFlow(LoginFirstStep::permissions);
    // Closing by hand runs the close handling only after settle: policy back to accessory,
    // dictation rearmed without an alert, and the no-tray status window.
    onboarding()->close();
    settle();
    EXPECT_EQ(onboarding(), nullptr);
    EXPECT_EQ(policy.policy(), Policy::accessory);
    EXPECT_EQ(armed, QList<bool> { false });
    // Without a tray the status window takes its place, so the app stays within reach.
    EXPECT_EQ(statusWindowsIfNoTray, 1);
    EXPECT_EQ(statusWindowsOpened, 0);

    windows().presentLoginFirstFlow(LoginFirstStep::recordDemo);
    ASSERT_EQ(contents.size(), 2);
    // Completion stores the completed flag, arms with an alert, checks translocation and schedules
    // the status window.
    contents[1]->hooks.onComplete();
    settle();
    EXPECT_EQ(onboarding(), nullptr);
    EXPECT_TRUE(defaults.boolValue(AppWindows::hasCompletedOnboardingKey));
    EXPECT_EQ(armed, QList<bool>({ false, true })) << "the close handling did not run again";
    EXPECT_EQ(translocationChecks, 1);
    EXPECT_EQ(policy.policy(), Policy::accessory);
    // The status window opens 400 ms after completion: nothing at 399 ms, one at 400 ms; the
    // no-tray count stays 1.
    harness.time.advance(399ms);
    EXPECT_EQ(statusWindowsOpened, 0);
    harness.time.advance(1ms);
    EXPECT_EQ(statusWindowsOpened, 1);
    EXPECT_EQ(statusWindowsIfNoTray, 1);
}

TEST_F(AppWindowsTest, ResetRevokesTheSessionBeforeItDeletesAnythingThenReplacesTheWindows)
{
    // Seeds the session and two more keychain items so the reset's deletion order covers all three
    // keys.
    harness.storeSession();
    harness.storage->setData("state", Keys::oidcAuthState);
    harness.storage->setData("thumbprint", Keys::dpopJwkThumbprint);
    harness.attach();
    // Records the revocation as it arrives and answers success, placing it first in `order`.
    harness.identity.setHandler(QStringLiteral("/api/sessions/revoke"), [this](const auto &) {
        order.append(QStringLiteral("revoke"));
        return test::FakeIdentityService::Reply { 200, "{\"ok\":true}", {}, 0 };
    });
    // Adds "signed out" each time the manager reports the SignedOut state, which places the
    // sign-out between the revocation and the deletions.
    QObject::connect(&harness.bridge->manager(), &trelvo::TrelvoAccountManager::stateChanged, [this]() {
        if (std::holds_alternative<trelvo::TrelvoAccountManager::SignedOut>(harness.bridge->manager().state()))
            order.append(QStringLiteral("signed out"));
    });
    // Set beforehand so the reset's removal of the flag can be checked.
    defaults.setValue(AppWindows::hasCompletedOnboardingKey, true);
    windows().presentSettings();
    QPointer<SettingsWindow> before = windows().settingsWindow();
    ASSERT_TRUE(before);

    ASSERT_TRUE(reset());
    settle();
    EXPECT_EQ(order,
        QStringList({ QStringLiteral("revoke"), QStringLiteral("signed out"), QStringLiteral("delete trelvo_session"),
            QStringLiteral("delete trelvo_oidc_authstate"), QStringLiteral("delete trelvo_dpop_jkt"),
            QStringLiteral("clear local data"), QStringLiteral("onboarding at 0") }));
    const auto revokes = harness.identity.requestsTo(QStringLiteral("/api/sessions/revoke"));
    ASSERT_EQ(revokes.size(), 1);
    // The revocation carries the stored session token as its bearer.
    EXPECT_EQ(revokes[0].header("Authorization"), QByteArray("Bearer tas_0"));
    EXPECT_FALSE(harness.storedSession().has_value());
    EXPECT_FALSE(harness.storage->getData(Keys::oidcAuthState).has_value());
    EXPECT_FALSE(harness.storage->getData(Keys::dpopJwkThumbprint).has_value());
    EXPECT_FALSE(defaults.contains(AppWindows::hasCompletedOnboardingKey));
    EXPECT_EQ(harness.log.messages(QStringLiteral("reset")), QStringList { AppWindows::resetMessage });
    // Settings is closed and deleted by the reset; the next present builds a new one.
    EXPECT_TRUE(before.isNull()) << "the Settings window was closed and dropped";
    EXPECT_EQ(windows().settingsWindow(), nullptr);
    ASSERT_NE(onboarding(), nullptr);
    EXPECT_EQ(onboarding()->windowTitle(), QStringLiteral("Sign in to Quorvane"));

    windows().presentSettings();
    EXPECT_NE(windows().settingsWindow(), nullptr) << "a fresh window is built";
}

TEST_F(AppWindowsTest, ResetWaitsForTheRevocationOnlyAFewSeconds)
{
    harness.storeSession();
    harness.attach();
    // The revocation request is held unanswered so the reset has to fall back on its deadline.
    harness.identity.hold(QStringLiteral("/api/sessions/revoke"));
    auto running = windows().resetAndShowOnboarding();
    ASSERT_TRUE(test::waitUntil([&]() { return harness.identity.heldCount() == 1; }));
    EXPECT_TRUE(windows().isResetting());
    EXPECT_TRUE(harness.storedSession().has_value());

    // At 2999 ms the reset is still waiting; the extra 1 ms reaches the 3 s deadline and lets it
    // clear storage and open onboarding.
    harness.time.advance(2999ms);
    QCoreApplication::processEvents();
    EXPECT_TRUE(windows().isResetting());
    harness.time.advance(1ms);
    ASSERT_TRUE(test::waitUntil([&]() {
        harness.time.runDue();
        return !windows().isResetting();
    }));
    EXPECT_FALSE(harness.storedSession().has_value()) << "cleared although the revocation has not answered";
    ASSERT_NE(onboarding(), nullptr);

    // The late answer still takes the manager to SignedOut after the reset has finished.
    harness.identity.release();
    ASSERT_TRUE(test::waitUntil([&]() {
        return std::holds_alternative<trelvo::TrelvoAccountManager::SignedOut>(harness.bridge->manager().state());
    }));
}

TEST_F(AppWindowsTest, AResetKeepsTheOnboardingWindowItOpensWhenTheOldOnesCloseHandlingRuns)
{
    harness.attach();
    windows().presentLoginFirstFlow(LoginFirstStep::permissions);
    QPointer<OnboardingWindow> old = onboarding();
    ASSERT_TRUE(old);

    ASSERT_TRUE(reset());
    OnboardingWindow *opened = onboarding();
    ASSERT_NE(opened, nullptr);
    EXPECT_NE(opened, old.data());
    // The old window's close handling runs now, after the reset returned.
    settle();
    EXPECT_EQ(onboarding(), opened);
    EXPECT_TRUE(opened->isVisible());
    EXPECT_EQ(policy.policy(), Policy::regular);
    // Because onboarding reopened, the old window's close handling neither rearms dictation nor
    // opens the no-tray status window.
    EXPECT_TRUE(armed.isEmpty());
    EXPECT_EQ(statusWindowsIfNoTray, 0) << "onboarding is still shown";
    EXPECT_EQ(opened->windowTitle(), QStringLiteral("Sign in to Quorvane"));
}

TEST_F(AppWindowsTest, WithoutOnboardingContentDictationIsArmedAndTheStatusWindowOpens)
{
    harness.attach();
    // No makeOnboardingContent is given, so no onboarding window is built. The flow falls back to
    // arming dictation quietly and opening the status window directly.
    AppWindows::Dependencies deps;
    deps.activationPolicy = &policy;
    deps.screens = &screens;
    deps.scheduler = &harness.time;
    deps.defaults = &defaults;
    deps.startOrchestratorIfPossible = [this](bool alert) { armed.append(alert); };
    deps.openStatusWindow = [this]() { ++statusWindowsOpened; };
    AppWindows bare(std::move(deps));
    bare.presentLoginFirstFlow(LoginFirstStep::signIn);
    EXPECT_EQ(bare.onboardingWindow(), nullptr);
    EXPECT_EQ(armed, QList<bool> { false });
    EXPECT_EQ(statusWindowsOpened, 1);
}

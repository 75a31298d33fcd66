// The whole application as its entry point builds it, over fakes only where it meets the desktop
// (the keyboards, the microphone, the clipboard, the keychain, alerts) and loopback stand-ins for
// the maker's services: what holds only because the composition root wires it.
#include "Quorvane/shell/QuorvaneApp.h"
#include "Quorvane/account/AccountSessionService.h"
#include "Quorvane/diagnostics/AppServices.h"
#include "Quorvane/dictation/DictationOrchestrator.h"
#include "Quorvane/dictation/HotkeyChoice.h"
#include "Quorvane/dictation/HotkeyPreference.h"
#include "Quorvane/history/TranscriptHistory.h"
#include "Quorvane/onboarding/LoginFirstFlowModel.h"
#include "Quorvane/settings/SettingsPane.h"
#include "Quorvane/settings/views/SettingsView.h"
#include "Quorvane/settings/views/SettingsWindow.h"
#include "Quorvane/shell/AppDelegate.h"
#include "Quorvane/shell/AppPlatform.h"
#include "Quorvane/shell/AppWindows.h"
#include "Quorvane/shell/DictationStatusText.h"
#include "Quorvane/shell/KeyboardAccessStatus.h"
#include "Quorvane/shell/MenuBarLabel.h"
#include "Quorvane/shell/StatusWindow.h"
#include "Quorvane/shell/TrayMenu.h"
#include "Quorvane/ui/Alerts.h"
#include "Quorvane/ui/ClampedLabel.h"
#include "TrelvoAccount/client/InMemoryStorage.h"
#include "TrelvoAccount/client/KeychainStorage.h"
#include "TrelvoAccount/client/StoredSession.h"
#include "TrelvoAccount/client/TrelvoJSON.h"
#include "platform/AppActivation.h"
#include "platform/Clock.h"
#include "platform/fake/FakeAccessibilityTrust.h"
#include "platform/fake/FakeActivationPolicy.h"
#include "platform/fake/FakeAppRelauncher.h"
#include "platform/fake/FakeAudioInput.h"
#include "platform/fake/FakeDesktopCompositing.h"
#include "platform/fake/FakeInputMonitoringAccess.h"
#include "platform/fake/FakeKeyEventSource.h"
#include "platform/fake/FakeKeyboardKeys.h"
#include "platform/fake/FakeLoginItem.h"
#include "platform/fake/FakeMicrophoneAuthorization.h"
#include "platform/fake/FakeScreens.h"
#include "platform/fake/FakeSystemSettingsOpener.h"
#include "platform/fake/FakeUptimeClock.h"
#include "platform/fake/RecordingUrlOpener.h"
#include "tests/Quorvane/dictation/DictationFakes.h"
#include "tests/support/FakeAuthority.h"
#include "tests/support/FakeBrowser.h"
#include "tests/support/FakeIdentityService.h"
#include "tests/support/FakeProductApi.h"
#include "tests/support/RunTask.h"
#include "tests/support/ToneBuffer.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QWindow>

#include <cmath>

using namespace quorvane;
using namespace quorvane::test;
using namespace std::chrono_literals;
using Access = platform::InputMonitoringAccess::Answer;

namespace {

class RecordingAlerts final : public Alerts
{
public:
    Response run(const Alert &alert) override
    {
        shown.append(alert.title);
        return Response::second;
    }
    QStringList shown;
};

/// Lets the event loop run for `duration` of real time.
void runFor(std::chrono::milliseconds duration)
{
    QElapsedTimer timer;
    timer.start();
    (void)waitUntil([&]() { return timer.elapsed() >= duration.count(); }, duration + 5s);
}

class QuorvaneAppTest : public ::testing::Test
{
protected:
    QuorvaneAppTest()
    {
        AccountSessionService::Dependencies sessionDeps;
        sessionDeps.legacyKeychain = keychainStore(AccountSessionService::legacyKeychainService);
        session = std::make_unique<AccountSessionService>(std::move(sessionDeps));
        AccountSessionService::setShared(session.get());

        api.acceptSession(QStringLiteral("tas_0"), QStringLiteral("ta_1"));
        storeSession();
        keyboards.setAnswer(Access::granted);
        forgetChoices();
    }

    ~QuorvaneAppTest() override
    {
        app.reset();
        AccountSessionService::setShared(nullptr);
        forgetChoices();
    }

    /// The settings file is the whole program's: every test starts from the default key and from
    /// an onboarding not yet done, whatever a test before it chose.
    static void forgetChoices()
    {
        for (const QString &key : { HotkeyPreference::defaultsKey, AppWindows::hasCompletedOnboardingKey,
                 LoginFirstFlowModel::hasCompletedRecordDemoKey })
            AppServices::defaults().remove(key);
    }

    /// One in-memory store per keychain service, as the Secret Service keeps them.
    std::shared_ptr<trelvo::TrelvoAccountDataStorage> keychainStore(const QString &service)
    {
        auto &store = keychain[service];
        if (!store)
            store = std::make_shared<trelvo::InMemoryStorage>();
        return store;
    }

    /// A session from an earlier run, valid for 30 days: the launch restores it.
    void storeSession()
    {
        const platform::TimePoint now = platform::WallClock::now();
        trelvo::StoredSession stored;
        stored.tas = QStringLiteral("tas_0");
        stored.refreshToken = QStringLiteral("rt_0");
        stored.expiresAt = platform::toDateTime(now + std::chrono::hours(24 * 30));
        stored.account = trelvo::TrelvoAccount { trelvo::TrelvoAccountID(QStringLiteral("ta_1")),
            QStringLiteral("ada@example.test"), std::nullopt };
        stored.appSlug = QStringLiteral("quorvane");
        stored.issuedAt = platform::toDateTime(now - std::chrono::hours(1));
        keychainStore(TrelvoAccountBridge::keychainService())
            ->setData(trelvo::TrelvoJSON::encode(stored), trelvo::KeychainStorage::Keys::session);
    }

    AppPlatform fakes()
    {
        AppPlatform p;
        p.keyEvents = &keys;
        p.keyboardKeys = &keyboardKeys;
        p.keyboardAccessGroup = []() { return std::optional<QString>(); };
        p.inputMonitoring = &keyboards;
        p.audioInput = &audio;
        p.microphone = &microphone;
        p.accessibility = &accessibility;
        p.settingsOpener = &settingsOpener;
        p.relauncher = &relauncher;
        p.activation = &activation;
        p.activationPolicy = &policy;
        p.uptime = &uptime;
        p.loginItem = &loginItem;
        p.urlOpener = opener ? opener : &browser;
        p.screens = &screens;
        p.compositing = &compositing;
        p.pasteboard = &pasteboard;
        p.alerts = &alerts;
        p.keychain = [this](const QString &service) { return keychainStore(service); };
        p.trayAvailable = [this]() { return trayAvailable; };
        p.trayIconGeometry = [this]() { return trayIcon; };
        p.endpoints = platform::ServiceEndpoints { api.baseUrl(), identity.baseUrl(), authority.issuer(), api.baseUrl(),
            QUrl(QStringLiteral("http://127.0.0.1:9")) };
        return p;
    }

    /// Builds the app and runs its launch as a login item does (or, not `background`, as a start
    /// from the menu does), until every service runs.
    void launch(bool background = true)
    {
        QStringList arguments { QStringLiteral("quorvane") };
        if (background)
            arguments.append(QStringLiteral("--background"));
        app = std::make_unique<QuorvaneApp>(fakes(), nullptr, LaunchContext { arguments, QProcessEnvironment() });
        bool started = false;
        QObject::connect(app.get(), &QuorvaneApp::servicesStarted, [&started]() { started = true; });
        app->applicationDidFinishLaunching();
        ASSERT_TRUE(waitUntil([&]() { return started; }));
    }

    [[nodiscard]] DictationOrchestrator::State state() const { return app->orchestrator().state(); }
    template <typename Stage> [[nodiscard]] bool is() const { return std::holds_alternative<Stage>(state()); }

    /// Holds `key` past the hands-free threshold while the microphone hears a tone (`whileHeld`
    /// runs once the recording runs), releases it and waits until the dictation is over and
    /// dictation is idle again.
    void dictate(HotkeyChoice key, const std::function<void()> &whileHeld = {})
    {
        keys.flagsChanged(hotkeyFlagMask(key));
        ASSERT_TRUE(waitUntil([&]() { return audio.isRunning(); })) << "state " << state().index();
        if (whileHeld)
            whileHeld();
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(audio.push(toneBuffer()));
            uptime.advanceMilliseconds(100);
        }
        runFor(400ms);
        keys.flagsChanged(0);
        ASSERT_TRUE(waitUntil([&]() {
            return is<DictationOrchestrator::Completed>() || is<DictationOrchestrator::Failed>();
        })) << "state "
            << state().index();
        if (const auto *failed = std::get_if<DictationOrchestrator::Failed>(&app->orchestrator().state()))
            FAIL() << qPrintable(failed->message);
        ASSERT_TRUE(waitUntil([&]() { return is<DictationOrchestrator::Idle>(); }));
    }

    std::map<QString, std::shared_ptr<trelvo::TrelvoAccountDataStorage>> keychain;
    std::unique_ptr<AccountSessionService> session;
    FakeIdentityService identity;
    FakeAuthority authority { &identity };
    FakeProductApi api;

    platform::FakeKeyEventSource keys;
    platform::FakeKeyboardKeys keyboardKeys;
    platform::FakeInputMonitoringAccess keyboards;
    platform::FakeAudioInput audio;
    platform::FakeMicrophoneAuthorization microphone;
    platform::FakeAccessibilityTrust accessibility;
    platform::FakeSystemSettingsOpener settingsOpener;
    platform::FakeAppRelauncher relauncher;
    platform::AppActivation activation;
    platform::FakeActivationPolicy policy;
    platform::FakeUptimeClock uptime;
    platform::FakeLoginItem loginItem;
    platform::RecordingUrlOpener browser;
    /// The desktop's browser; `browser` when none is set.
    platform::UrlOpener *opener = nullptr;
    platform::FakeScreens screens;
    platform::FakeDesktopCompositing compositing;
    FakePasteboard pasteboard;
    RecordingAlerts alerts;
    /// Whether the desktop shows tray icons (the offscreen platform has no tray), and where the icon is.
    bool trayAvailable = false;
    std::optional<QRect> trayIcon;

    std::unique_ptr<QuorvaneApp> app;
};

} // namespace

TEST_F(QuorvaneAppTest, ADictationIsTranscribedCopiedSavedAndSynced)
{
    launch();
    ASSERT_TRUE(waitUntil([&]() { return session->trelvoAccountID() == QStringLiteral("ta_1"); }));
    api.setTranscript(QStringLiteral("Hello from the whole app."));

    ASSERT_NO_FATAL_FAILURE(dictate(HotkeyChoice::globeFn));
    const auto transcribed = api.requestsTo(FakeProductApi::transcribePath);
    ASSERT_EQ(transcribed.size(), 1);
    EXPECT_EQ(transcribed.first().header("Authorization"), QByteArray("Bearer tas_0"));
    EXPECT_EQ(pasteboard.writes, QStringList { QStringLiteral("Hello from the whole app.") });
    ASSERT_FALSE(app->history().items().isEmpty());
    EXPECT_EQ(app->history().items().first().text, QStringLiteral("Hello from the whole app."));
    // Pushed to the account's records, and the saved item linked to its record.
    ASSERT_TRUE(waitUntil([&]() { return app->history().items().first().remoteID.has_value(); }));
    const auto records = api.records(QStringLiteral("ta_1"));
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.first().transcript, QStringLiteral("Hello from the whole app."));
    EXPECT_TRUE(alerts.shown.isEmpty());

    // The tray menu's copy goes through the delegate to the same clipboard, with the text as stored.
    TranscriptHistory::Item newest = app->history().items().first();
    newest.id = QUuid::createUuid();
    newest.text = QStringLiteral("  kept as stored \n");
    newest.remoteID.reset();
    newest.createdAt = newest.createdAt.addSecs(1);
    app->history().insert(newest);
    QMenu *menu = app->trayMenu().menu();
    Q_EMIT menu->aboutToShow();
    QAction *copy = nullptr;
    for (QAction *action : menu->actions()) {
        if (action->objectName() == QLatin1String("TrayMenuCopyLast"))
            copy = action;
    }
    ASSERT_NE(copy, nullptr);
    copy->trigger();
    EXPECT_EQ(pasteboard.writes.value(1), QStringLiteral("  kept as stored \n"));
}

TEST_F(QuorvaneAppTest, AnActivationArmsDictationOnlyWhileItIsNotArmed)
{
    // The keyboards could not be read at launch: dictation is not armed, and says why.
    keyboards.setAnswer(Access::denied);
    keys.setRefuseTaps(true);
    launch();
    EXPECT_FALSE(keys.hasLiveTap());
    EXPECT_TRUE(is<DictationOrchestrator::Failed>());

    // Access granted meanwhile: the next activation arms it, without an alert.
    keyboards.setAnswer(Access::granted);
    keys.setRefuseTaps(false);
    Q_EMIT activation.didBecomeActive();
    EXPECT_TRUE(keys.hasLiveTap());
    EXPECT_EQ(keys.tapsCreated(), 1);

    // Armed, an activation arms nothing again: one that comes while the user records (a click
    // on the tray icon) leaves the recording running.
    ASSERT_TRUE(waitUntil([&]() { return session->trelvoAccountID().has_value(); }));
    ASSERT_NO_FATAL_FAILURE(dictate(HotkeyChoice::globeFn, [&]() {
        Q_EMIT activation.didBecomeActive();
        EXPECT_TRUE(is<DictationOrchestrator::Recording>());
        EXPECT_TRUE(audio.isRunning());
    }));
    EXPECT_EQ(keys.tapsCreated(), 1);
    EXPECT_EQ(api.requestsTo(FakeProductApi::transcribePath).size(), 1);
    EXPECT_TRUE(alerts.shown.isEmpty());
}

TEST_F(QuorvaneAppTest, AKeyChosenInSettingsTakesEffectAtOnce)
{
    launch();
    ASSERT_TRUE(waitUntil([&]() { return session->trelvoAccountID().has_value(); }));
    app->windows().presentSettings();
    SettingsWindow *settings = app->windows().settingsWindow();
    ASSERT_NE(settings, nullptr);
    auto *picker = settings->findChild<QComboBox *>(QStringLiteral("hotkeyPicker"));
    ASSERT_NE(picker, nullptr);
    picker->setCurrentIndex(picker->findData(rawValue(HotkeyChoice::rightShift)));
    EXPECT_EQ(app->hotkeyPreference().choice(), HotkeyChoice::rightShift);

    // The old key starts nothing any more; the new one dictates.
    keys.flagsChanged(hotkeyFlagMask(HotkeyChoice::globeFn));
    runFor(100ms);
    EXPECT_TRUE(is<DictationOrchestrator::Idle>());
    EXPECT_FALSE(audio.isRunning());
    keys.flagsChanged(0);

    api.setTranscript(QStringLiteral("With the right Shift key."));
    ASSERT_NO_FATAL_FAILURE(dictate(HotkeyChoice::rightShift));
    EXPECT_EQ(pasteboard.writes, QStringList { QStringLiteral("With the right Shift key.") });
}

TEST_F(QuorvaneAppTest, AKeyNoKeyboardSendsIsNeverShownAsReadyAfterThePracticeIsSkipped)
{
    // A PC keyboard without Fn, and Fn still chosen when the practice step is skipped.
    keyboardKeys.reported = ~platform::KeyFlags::secondaryFn;
    platform::Defaults &defaults = AppServices::defaults();
    launch(false);
    QWidget *onboarding = nullptr;
    ASSERT_TRUE(waitUntil([&]() {
        onboarding = app->windows().onboardingWindow();
        return onboarding && onboarding->findChild<QWidget *>(QStringLiteral("practicePage"));
    }));
    auto *skip = onboarding->findChild<QAbstractButton *>(QStringLiteral("skipButton"));
    ASSERT_NE(skip, nullptr);
    skip->click();
    ASSERT_TRUE(waitUntil([&]() { return app->windows().onboardingWindow() == nullptr; }));
    ASSERT_TRUE(defaults.boolValue(AppWindows::hasCompletedOnboardingKey));
    EXPECT_EQ(app->hotkeyPreference().choice(), HotkeyChoice::globeFn);

    app->statusWindow().present();
    const auto stateText
        = [&]() { return app->statusWindow().view()->findChild<ClampedLabel *>(QStringLiteral("stateText"))->text(); };
    const QString notReported
        = QStringLiteral("No keyboard here reports the Fn key. Choose another key in Settings \u203a General.");
    EXPECT_EQ(stateText(), notReported);
    EXPECT_EQ(app->trayIcon().toolTip(), notReported);

    // A keyboard that sends Fn is plugged in, then taken away again: each is seen at once.
    keyboardKeys.replug(~quint64(0));
    EXPECT_EQ(stateText(), DictationStatusText::idleSentence);
    EXPECT_EQ(app->trayIcon().toolTip(), QStringLiteral("Quorvane \u2014 idle"));
    keyboardKeys.replug(~platform::KeyFlags::secondaryFn);
    EXPECT_EQ(stateText(), notReported);

    // A key the keyboard sends is chosen: ready.
    app->hotkeyPreference().setChoice(HotkeyChoice::rightControl);
    EXPECT_EQ(stateText(), DictationStatusText::idleSentence);
    EXPECT_EQ(app->trayIcon().toolTip(), QStringLiteral("Quorvane \u2014 idle"));
}

namespace {

struct WindowsAtStart {
    const char *name;
    bool tray;
    /// Onboarding is done: the start goes straight to dictation.
    bool onboarded;
};

class QuorvaneAppWindowsTest : public QuorvaneAppTest, public ::testing::WithParamInterface<WindowsAtStart>
{
};

} // namespace

// Without a tray the status window is the way into the app, but never beside onboarding: a start
// that routes to onboarding opens that window alone, and the status window comes when it goes.
TEST_P(QuorvaneAppWindowsTest, AStartShowsOnboardingOrTheStatusWindowInPlaceOfAMissingTray)
{
    const WindowsAtStart c = GetParam();
    platform::Defaults &defaults = AppServices::defaults();
    if (c.onboarded)
        defaults.setValue(AppWindows::hasCompletedOnboardingKey, true);
    trayAvailable = c.tray;
    const StatusWindow::Mode inPlaceOfTray = c.tray ? StatusWindow::Mode::Hidden : StatusWindow::Mode::Window;

    launch(false);
    if (c.onboarded) {
        // Routed straight to dictation, which it armed.
        ASSERT_TRUE(waitUntil([&]() { return keys.hasLiveTap(); }));
        EXPECT_EQ(app->statusWindow().mode(), inPlaceOfTray);
        return;
    }
    QWidget *onboarding = nullptr;
    ASSERT_TRUE(waitUntil([&]() {
        onboarding = app->windows().onboardingWindow();
        return onboarding && onboarding->findChild<QWidget *>(QStringLiteral("practicePage"));
    }));
    runFor(100ms);
    EXPECT_EQ(app->statusWindow().mode(), StatusWindow::Mode::Hidden) << "beside the onboarding window";

    // Closed before the practice: dictation is armed, and without a tray the status window opens.
    onboarding->close();
    ASSERT_TRUE(waitUntil([&]() { return app->windows().onboardingWindow() == nullptr; }));
    EXPECT_EQ(app->statusWindow().mode(), inPlaceOfTray);
    EXPECT_TRUE(keys.hasLiveTap());
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutATray, QuorvaneAppWindowsTest,
    ::testing::Values(WindowsAtStart { "trayOnboarded", true, true }, WindowsAtStart { "noTrayOnboarded", false, true },
        WindowsAtStart { "trayPracticeLeft", true, false }, WindowsAtStart { "noTrayPracticeLeft", false, false }),
    [](const ::testing::TestParamInfo<WindowsAtStart> &info) { return std::string(info.param.name); });

namespace {

class QuorvaneAppTrayTest : public QuorvaneAppTest, public ::testing::WithParamInterface<Qt::MouseButton>
{
};

} // namespace

// The practice done, onboarding closes itself and the status window opens beside the tray icon by
// itself, as a popup that holds the pointer: the next click on the icon reaches the popup, not the
// icon. That click still does what a click on the icon does: the right button opens the tray menu,
// the left one shows the status window (and a second one closes it, as for a window it opened).
TEST_P(QuorvaneAppTrayTest, TheFirstClickOnTheTrayIconAfterThePracticeDoesWhatAClickDoes)
{
    trayAvailable = true;
    // Inside the offscreen screen, where the tray menu opens.
    trayIcon = QRect(740, 4, 24, 24);
    launch(false);
    ASSERT_TRUE(waitUntil([&]() {
        QWidget *onboarding = app->windows().onboardingWindow();
        return onboarding && onboarding->findChild<QWidget *>(QStringLiteral("practicePage"));
    }));
    api.setTranscript(QStringLiteral("Practice."));
    ASSERT_NO_FATAL_FAILURE(dictate(HotkeyChoice::globeFn));
    ASSERT_TRUE(waitUntil([&]() { return app->windows().onboardingWindow() == nullptr; }));
    ASSERT_TRUE(waitUntil([&]() { return app->statusWindow().mode() == StatusWindow::Mode::Popup; }));
    QWidget *popup = app->statusWindow().view();
    ASSERT_EQ(QApplication::activePopupWidget(), popup);
    QMenu *menu = app->trayMenu().menu();
    ASSERT_FALSE(menu->isVisible());

    // A click on the icon, delivered as the desktop delivers it while the popup holds the pointer.
    // The release goes where the press left the pointer's grab: to a popup opened by the press.
    const auto clickIcon = [&](Qt::MouseButton button) {
        QWindow *grabbing = popup->windowHandle();
        QTest::mousePress(grabbing, button, {}, grabbing->mapFromGlobal(trayIcon->center()));
        QWidget *now = QApplication::activePopupWidget();
        QWindow *releasing = now ? now->windowHandle() : grabbing;
        QTest::mouseRelease(releasing, button, {}, releasing->mapFromGlobal(trayIcon->center()));
    };
    if (GetParam() == Qt::RightButton) {
        clickIcon(Qt::RightButton);
        EXPECT_TRUE(menu->isVisible());
        EXPECT_EQ(app->statusWindow().mode(), StatusWindow::Mode::Hidden);
        menu->hide();
        return;
    }
    clickIcon(Qt::LeftButton);
    ASSERT_EQ(app->statusWindow().mode(), StatusWindow::Mode::Popup);
    EXPECT_FALSE(menu->isVisible());
    clickIcon(Qt::LeftButton);
    EXPECT_EQ(app->statusWindow().mode(), StatusWindow::Mode::Hidden);
}

INSTANTIATE_TEST_SUITE_P(EachButton, QuorvaneAppTrayTest, ::testing::Values(Qt::RightButton, Qt::LeftButton),
    [](const ::testing::TestParamInfo<Qt::MouseButton> &info) {
        return std::string(info.param == Qt::RightButton ? "right" : "left");
    });

namespace {

struct SignInElsewhere {
    const char *name;
    /// Onboarding came to its sign-in step after a reset whose sign-out still waits for its revoke
    /// (the state still names the old account); else after a start signed out.
    bool afterAResetWhoseRevokeIsOut;
    /// Onboarding's own sign-in has its redirect and waits for its exchange meanwhile.
    bool onboardingSignInWaits;
    /// Sessions revoked at the identity service.
    QList<QByteArray> revoked;
    QString stored;
};

// Short names in test listings instead of the parameter's bytes.
void PrintTo(const SignInElsewhere &c, std::ostream *out)
{
    *out << c.name;
}

/// The app with a browser that brings the sign-in's redirect back to the app, as the desktop does,
/// and an identity service that opens a session of its own for each code ("tas_1", "tas_2"...)
/// of a new account, which the product API takes.
class QuorvaneAppSignInTest : public QuorvaneAppTest, public ::testing::WithParamInterface<SignInElsewhere>
{
protected:
    static inline const QString newEmail = QStringLiteral("new@example.test");

    QuorvaneAppSignInTest()
    {
        opener = &signInBrowser;
        signInBrowser.onRedirect = [this](const QUrl &url) { app->delegate().openUrls({ url }); };
        identity.setHandler(exchangePath, [this](const auto &) {
            const QString n = QString::number(++issued);
            api.acceptSession(QStringLiteral("tas_") + n, QStringLiteral("ta_2"));
            return FakeIdentityService::Reply { 200,
                FakeIdentityService::tasReplyJson(
                    QStringLiteral("tas_") + n, QStringLiteral("rt_") + n, QStringLiteral("ta_2"), newEmail),
                {}, 0 };
        });
    }

    /// The visible control `name` of `window`.
    template <typename T> static T *shownIn(QWidget *window, const char *name)
    {
        for (T *each : window->findChildren<T *>(QString::fromLatin1(name))) {
            if (each->isVisible())
                return each;
        }
        return nullptr;
    }
    /// The onboarding window offers a sign-in.
    [[nodiscard]] bool onboardingOffersSignIn() const
    {
        QWidget *onboarding = app->windows().onboardingWindow();
        return onboarding && shownIn<QWidget>(onboarding, "signInPage");
    }
    [[nodiscard]] SettingsWindow *accountPane() const
    {
        app->windows().presentSettings();
        SettingsWindow *settings = app->windows().settingsWindow();
        if (settings)
            settings->setCurrentPane(SettingsPane::account);
        return settings;
    }
    [[nodiscard]] QString storedTas()
    {
        const auto stored
            = keychainStore(TrelvoAccountBridge::keychainService())->getData(trelvo::KeychainStorage::Keys::session);
        return stored ? trelvo::TrelvoJSON::decode<trelvo::StoredSession>(*stored).tas : QString();
    }
    [[nodiscard]] QList<QByteArray> revokes() const
    {
        QList<QByteArray> bearers;
        for (const auto &request : identity.requestsTo(revokePath))
            bearers.append(request.header("Authorization").mid(7));
        return bearers;
    }

    static inline const QString exchangePath = QStringLiteral("/api/app-sessions/exchange");
    static inline const QString revokePath = QStringLiteral("/api/sessions/revoke");
    test::FakeBrowser signInBrowser;
    int issued = 0;
};

} // namespace

// Onboarding shows its sign-in step and the user signs in through Settings › Account instead: the
// onboarding window moves on and offers no second sign-in, and no session but the one in use stays
// alive at the identity service.
TEST_P(QuorvaneAppSignInTest, ASignInThroughSettingsMovesOnboardingOnAndLeavesNoOtherSessionAlive)
{
    const SignInElsewhere c = GetParam();
    if (c.afterAResetWhoseRevokeIsOut) {
        // Signed in with onboarding done; "Reset & clear local data", whose revoke is not answered.
        AppServices::defaults().setValue(AppWindows::hasCompletedOnboardingKey, true);
        launch(false);
        // Routed to dictation, which it armed.
        ASSERT_TRUE(waitUntil([&]() { return keys.hasLiveTap(); }));
        ASSERT_EQ(session->trelvoAccountID(), QStringLiteral("ta_1"));
        identity.hold(revokePath);
        SettingsWindow *settings = accountPane();
        ASSERT_NE(settings, nullptr);
        shownIn<QPushButton>(settings, "resetButton")->click();
        auto *confirm = settings->findChild<QMessageBox *>(QStringLiteral("resetConfirmDialog"));
        ASSERT_NE(confirm, nullptr);
        confirm->findChild<QPushButton *>(QStringLiteral("confirmResetButton"))->click();
        // The reset stops waiting for the revoke after a few seconds and offers the sign-in again.
        ASSERT_TRUE(waitUntil([&]() { return !app->windows().isResetting() && onboardingOffersSignIn(); }, 20s));
        ASSERT_EQ(identity.heldCount(), 1);
        ASSERT_TRUE(
            std::holds_alternative<trelvo::TrelvoAccountManager::SignedIn>(app->accountBridge().manager().state()));
        // The account the sign-out leaves standing meanwhile is no sign-in.
        runFor(300ms);
        EXPECT_TRUE(onboardingOffersSignIn());
    } else {
        keychainStore(TrelvoAccountBridge::keychainService())->deleteData(trelvo::KeychainStorage::Keys::session);
        launch(false);
        ASSERT_TRUE(waitUntil([&]() { return onboardingOffersSignIn(); }));
    }

    QWidget *onboarding = app->windows().onboardingWindow();
    if (c.onboardingSignInWaits) {
        identity.hold(exchangePath);
        shownIn<QPushButton>(onboarding, "googleButton")->click();
        ASSERT_TRUE(waitUntil([&]() { return identity.heldCount() == 1; }));
        identity.stopHolding(exchangePath);
    }

    SettingsWindow *settings = accountPane();
    ASSERT_NE(settings, nullptr);
    QPushButton *google = shownIn<QPushButton>(settings, "googleButton");
    ASSERT_NE(google, nullptr) << "Settings › Account offers the sign-in";
    google->click();
    ASSERT_TRUE(waitUntil([&]() { return session->email() == newEmail; }));
    if (c.onboardingSignInWaits)
        identity.release(exchangePath);
    if (c.afterAResetWhoseRevokeIsOut)
        identity.release(revokePath);

    ASSERT_TRUE(waitUntil([&]() {
        QWidget *shown = app->windows().onboardingWindow();
        return shown && shownIn<QWidget>(shown, "practicePage");
    }));
    runFor(300ms);
    EXPECT_FALSE(onboardingOffersSignIn());
    ASSERT_TRUE(waitUntil([&]() { return revokes().size() == c.revoked.size(); }));
    runFor(300ms);
    EXPECT_EQ(revokes(), c.revoked);
    EXPECT_EQ(storedTas(), c.stored);
    EXPECT_EQ(session->email(), newEmail);
    EXPECT_EQ(app->accountBridge().manager().signedInAccount()->emailPrimary, newEmail);
}

INSTANTIATE_TEST_SUITE_P(Onboarding, QuorvaneAppSignInTest,
    ::testing::Values(SignInElsewhere { "afterAStartSignedOut", false, false, {}, QStringLiteral("tas_1") },
        SignInElsewhere { "afterAResetWhoseRevokeIsOut", true, false, { "tas_0" }, QStringLiteral("tas_1") },
        SignInElsewhere { "whileOnboardingsOwnSignInWaits", false, true, { "tas_1" }, QStringLiteral("tas_2") }),
    [](const ::testing::TestParamInfo<SignInElsewhere> &info) { return std::string(info.param.name); });

// The status window opens by itself as a popup beside the tray icon (after onboarding, after a
// sign-in), which holds the pointer, while Settings is open. The first press on Settings closes
// the popup and still reaches what it was aimed at: a tab switches, a button clicks.
TEST_F(QuorvaneAppTest, APressOnSettingsWhileTheStatusPopupIsOpenClosesItAndLandsOnItsTarget)
{
    // The offscreen screen, where the toolkit finds the window under a point.
    screens.areas = { platform::ScreenArea { QRect(0, 0, 800, 600), QRect(0, 28, 800, 572) } };
    trayAvailable = true;
    trayIcon = QRect(100, 2, 24, 24);
    launch();
    ASSERT_TRUE(waitUntil([&]() { return session->trelvoAccountID().has_value(); }));
    app->windows().presentSettings();
    SettingsWindow *settings = app->windows().settingsWindow();
    ASSERT_NE(settings, nullptr);
    settings->move(250, 40);
    QWidget *popup = app->statusWindow().view();

    // Pressed and released as the desktop delivers them while the popup holds the pointer: the
    // press to the popup, the release where the pointer is once the popup let go of it.
    const auto clickThroughThePopup = [&](QPoint at) {
        app->statusWindow().present();
        // Opened a while before the click.
        QCoreApplication::processEvents();
        ASSERT_EQ(app->statusWindow().mode(), StatusWindow::Mode::Popup);
        ASSERT_EQ(QApplication::activePopupWidget(), popup);
        ASSERT_FALSE(QRect(popup->pos(), popup->size()).contains(at));
        QWindow *grabbing = popup->windowHandle();
        QTest::mousePress(grabbing, Qt::LeftButton, {}, grabbing->mapFromGlobal(at));
        EXPECT_EQ(app->statusWindow().mode(), StatusWindow::Mode::Hidden);
        QCoreApplication::sendPostedEvents();
        QWindow *under = settings->windowHandle();
        QTest::mouseRelease(under, Qt::LeftButton, {}, under->mapFromGlobal(at));
    };

    auto *tabs = settings->findChild<QTabWidget *>(QStringLiteral("settingsTabs"));
    ASSERT_NE(tabs, nullptr);
    QTabBar *bar = tabs->tabBar();
    const int account = int(SettingsPane::account);
    ASSERT_NO_FATAL_FAILURE(clickThroughThePopup(bar->mapToGlobal(bar->tabRect(account).center())));
    EXPECT_EQ(settings->currentPane(), SettingsPane::account);

    auto *reset = settings->findChild<QPushButton *>(QStringLiteral("resetButton"));
    ASSERT_NE(reset, nullptr);
    auto *scroll = settings->view(SettingsPane::account)->findChild<QScrollArea *>(QStringLiteral("paneScrollArea"));
    ASSERT_NE(scroll, nullptr);
    scroll->ensureWidgetVisible(reset);
    ASSERT_NO_FATAL_FAILURE(clickThroughThePopup(reset->mapToGlobal(reset->rect().center())));
    auto *confirm = settings->findChild<QMessageBox *>(QStringLiteral("resetConfirmDialog"));
    ASSERT_NE(confirm, nullptr) << "the press on \"Reset & clear local data\" did not land";
    EXPECT_TRUE(confirm->isVisible());
    confirm->reject();
}

// Renders the app's windows in their main states to PNG files, over fakes and frozen time, so
// the pictures in the README are regenerated rather than edited. Run through scripts/screenshots.
//
// To add a window or a state, add a row to `shots()`: a file name and a function that drives a
// fresh scene into the state and returns the widget to photograph.
#include "tests/Quorvane/dictation/DictationFakes.h"
#include "tests/support/RunTask.h"

#include "Quorvane/account/AccountSessionService.h"
#include "Quorvane/account/TrelvoAccountBridge.h"
#include "Quorvane/dictation/AudioLevelMeter.h"
#include "Quorvane/dictation/DictationOrchestrator.h"
#include "Quorvane/dictation/HotkeyPreference.h"
#include "Quorvane/dictation/LaunchAtLoginService.h"
#include "Quorvane/dictation/NetworkReachabilityService.h"
#include "Quorvane/dictation/PermissionsService.h"
#include "Quorvane/dictation/VocabularyStore.h"
#include "Quorvane/history/DictationSyncService.h"
#include "Quorvane/history/TranscriptHistory.h"
#include "Quorvane/history/views/HistoryPane.h"
#include "Quorvane/onboarding/LoginFirstFlowModel.h"
#include "Quorvane/onboarding/views/LoginFirstFlowView.h"
#include "Quorvane/onboarding/views/OnboardingWindow.h"
#include "Quorvane/settings/UpdateControls.h"
#include "Quorvane/settings/views/SettingsWindow.h"
#include "Quorvane/shell/KeyboardAccessStatus.h"
#include "Quorvane/shell/MenuBarView.h"
#include "Quorvane/shell/RecordingHUDWindow.h"
#include "Quorvane/shell/SavedChainRow.h"
#include "Quorvane/shell/StatusWindow.h"
#include "Quorvane/ui/Theme.h"
#include "TrelvoAccount/client/DPoPSigner.h"
#include "TrelvoAccount/client/InMemoryStorage.h"
#include "TrelvoAccount/client/KeychainStorage.h"
#include "TrelvoAccount/client/TrelvoJSON.h"
#include "platform/AppActivation.h"
#include "platform/KeyEventSource.h"
#include "platform/fake/FakeAccessibilityTrust.h"
#include "platform/fake/FakeAppRelauncher.h"
#include "platform/fake/FakeAppleIdAuthorization.h"
#include "platform/fake/FakeBundleInfo.h"
#include "platform/fake/FakeInputMonitoringAccess.h"
#include "platform/fake/FakeKeyboardKeys.h"
#include "platform/fake/FakeLoginItem.h"
#include "platform/fake/FakeMicrophoneAuthorization.h"
#include "platform/fake/FakePathMonitor.h"
#include "platform/fake/FakeScreens.h"
#include "platform/fake/FakeSystemSettingsOpener.h"
#include "platform/fake/FakeTime.h"
#include "platform/fake/InMemoryDefaults.h"
#include "platform/fake/RecordingSystemLog.h"
#include "platform/fake/RecordingUrlOpener.h"
#include "platform/fake/RecordingWindowRaiser.h"
#include "platform/linux/CurlHttpTransport.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTextStream>

#include <functional>
#include <memory>

using namespace quorvane;
using namespace quorvane::test;

namespace {

/// Update checks as a build without an update feed has them.
class NoUpdates final : public UpdateControls
{
public:
    // Answering false here, with no status message and a check that does nothing, gives the
    // Settings window the same update answers on every run, so no picture depends on a feed or the
    // network.
    [[nodiscard]] bool canCheckForUpdates() const override { return false; }
    [[nodiscard]] std::optional<QString> statusMessage() const override { return std::nullopt; }
    void checkForUpdates() override { }
};

/// An account library for the pictures: its requests go nowhere and it signs no proofs; it starts
/// from what `storage` holds.
struct PictureAccount {
    // The members used below (urls, apple, raiser, systemLog, network) are declared before
    // `session` and `bridge`, so they are fully built before the body takes their addresses. The
    // session starts from empty dependencies and only gets an account library through `attach` at
    // the end.
    PictureAccount(platform::FakeTime &time, platform::InMemoryDefaults &defaults,
        std::shared_ptr<trelvo::InMemoryStorage> storage)
        : session(AccountSessionService::Dependencies {})
    {
        trelvo::TrelvoAccountManager::Environment environment;
        environment.storage = std::move(storage);
        // Any attempt to make a proof signer throws `dpopUnavailable`, so nothing built here can
        // sign a request even if one is started.
        environment.makeSigner = []() -> std::shared_ptr<trelvo::DPoPSigner> {
            throw trelvo::TrelvoError::dpopUnavailable(QStringLiteral("none in pictures"));
        };
        // The same FakeTime serves as clock and scheduler, so the account library's timers run
        // only when a scene advances or runs due time, never on their own.
        environment.clock = &time;
        environment.scheduler = &time;
        environment.urlOpener = &urls;
        environment.appleIdAuthorization = &apple;
        environment.windowRaiser = &raiser;
        environment.systemLog = &systemLog;
        environment.defaults = &defaults;
        // All three service endpoints point at this one loopback address, so any request the
        // library sends leaves the process only to fail.
        const QUrl nowhere(QStringLiteral("http://127.0.0.1:9"));
        // The version given here matches the bundle's short version set in SettingsScene, so the
        // account library and the About pane show the same version.
        bridge = std::make_unique<TrelvoAccountBridge>(
            TrelvoAccountBridge::appConfiguration(platform::ServiceEndpoints { nowhere, nowhere, nowhere }, network,
                QStringLiteral("DEVICE"), QStringLiteral("1.4.2")),
            std::move(environment), time);
        // Attaching last means the session first sees a bridge that already holds the storage, so
        // a restore can publish what `storage` holds.
        session.attach(bridge.get());
    }
    // The destructor body runs before any member is destroyed, so the session lets go of the
    // bridge while it still exists; `bridge` is then destroyed before `session`, being declared
    // after it.
    ~PictureAccount() { session.attach(nullptr); }

    platform::RecordingUrlOpener urls;
    platform::FakeAppleIdAuthorization apple;
    platform::RecordingWindowRaiser raiser;
    platform::RecordingSystemLog systemLog;
    // This is a real curl transport, but it only ever gets the loopback endpoints above.
    std::shared_ptr<platform::CurlHttpTransport> network = std::make_shared<platform::CurlHttpTransport>();
    AccountSessionService session;
    // Declared after `session` and built in the constructor body, since the bridge needs the
    // environment that the body fills in.
    std::unique_ptr<TrelvoAccountBridge> bridge;
};

/// The dictation key, the login item and the permissions both windows show, over fakes that record
/// nothing; each scene sets what the desktop has granted, then refreshes `permissions`.
struct PicturePreferences {
    // The order of declaration matters: `loginItem` is declared before `launchAtLogin`, and every
    // fake before `permissions`, so each service is built over objects that already exist.
    PicturePreferences(platform::FakeTime &time, platform::InMemoryDefaults &defaults)
        : hotkey(defaults)
        , launchAtLogin(loginItem, defaults, []() { return QStringLiteral("/usr/bin/quorvane"); })
        , permissions(PermissionsService::Dependencies {
              &microphone, &input, &accessibility, &opener, &relauncher, &activation, &defaults, &time })
    {
        // Each of the three services gets a tracker that drops every event it is given.
        hotkey.setEventTracker([](const QString &, const QVariantMap &) {});
        launchAtLogin.setEventTracker([](const QString &, const QVariantMap &) {});
        permissions.setEventTracker([](const QString &, const QVariantMap &) {});
    }

    HotkeyPreference hotkey;
    platform::FakeLoginItem loginItem;
    LaunchAtLoginService launchAtLogin;
    platform::FakeMicrophoneAuthorization microphone;
    platform::FakeInputMonitoringAccess input;
    platform::FakeAccessibilityTrust accessibility;
    platform::FakeSystemSettingsOpener opener;
    platform::FakeAppRelauncher relauncher;
    platform::AppActivation activation;
    PermissionsService permissions;
};

/// The Settings window's services over fakes: an account library whose requests go nowhere, signed
/// in from a stored session when `signedIn`, a keyboard without an Fn key, keyboard access granted.
struct SettingsScene {
    // Members are built in declaration order (vocabulary, preferences, keyboards, bundle, updates,
    // account), which matches this list; `account` comes last and gets a storage that already
    // holds the session when `signedIn` is true.
    SettingsScene(platform::FakeTime &time, platform::InMemoryDefaults &defaults, const QString &folder, bool signedIn)
        : vocabulary(folder + QStringLiteral("/vocabulary.json"), time, [](const QString &, const QVariantMap &) {})
        , preferences(time, defaults)
        , account(time, defaults, storedSession(time, signedIn))
    {
        // `refresh` has to follow the change of answer, or `permissions` would keep showing what
        // it read when it was built.
        preferences.input.setAnswer(platform::InputMonitoringAccess::Answer::granted);
        preferences.permissions.refresh();
        // Every key flag except `secondaryFn` is reported, which is how these fakes describe
        // keyboards that have no Fn key.
        keyboards.reported = ~platform::KeyFlags::secondaryFn;
        // Vocabulary entries that the Vocabulary pane shows; they are written to vocabulary.json
        // in the scene's temporary folder.
        vocabulary.add(QStringLiteral("quorvain"), QStringLiteral("Quorvane"));
        vocabulary.add(QString(), QStringLiteral("Priya Raman"));
        // The short version matches the one passed to the bridge configuration in PictureAccount.
        bundle.set(QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.4.2"));
        bundle.set(QStringLiteral("CFBundleVersion"), QStringLiteral("57"));

        // The restore publishes the stored account at once; its online check fails later, unseen.
        QDeadlineTimer deadline(5000);
        // This waits in real time, not FakeTime: events are processed in slices of up to 50 ms
        // until the session publishes an email, or for at most 5000 ms. When `signedIn` is false
        // the loop ends at once, and the window opens signed out.
        while (signedIn && !account.session.email() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }

    /// A keychain holding a month-long session for priya.raman@example.com, or nothing.
    static std::shared_ptr<trelvo::InMemoryStorage> storedSession(platform::FakeTime &time, bool signedIn)
    {
        // Without `signedIn` the storage stays empty, so the restore finds no session and the
        // account stays signed out.
        auto storage = std::make_shared<trelvo::InMemoryStorage>();
        if (signedIn) {
            trelvo::StoredSession stored;
            stored.tas = QStringLiteral("tas_picture");
            stored.refreshToken = QStringLiteral("rt_picture");
            // 24 * 30 = 720 hours after the frozen now, so the session does not expire during any
            // picture, whatever the scene does to the clock.
            stored.expiresAt = platform::toDateTime(time.now() + std::chrono::hours(24 * 30));
            stored.account = trelvo::TrelvoAccount { trelvo::TrelvoAccountID(QStringLiteral("ta_picture")),
                QStringLiteral("priya.raman@example.com"), std::nullopt };
            stored.appSlug = QStringLiteral("quorvane");
            // One hour before the frozen now, so the session counts as already issued.
            stored.issuedAt = platform::toDateTime(time.now() - std::chrono::hours(1));
            // The session is stored as JSON under the key that the keychain storage uses for
            // sessions, which is where the account library looks when it restores.
            storage->setData(trelvo::TrelvoJSON::encode(stored), trelvo::KeychainStorage::Keys::session);
        }
        return storage;
    }

    // Builds the Settings window's services from pointers into this scene and into the caller's
    // Scene; the window holds these pointers, so both scenes must outlive it, which Scene's order
    // of members ensures.
    SettingsServices services(DictationOrchestrator *orchestrator, TranscriptHistory *history,
        DictationSyncService *sync, platform::InMemoryDefaults &defaults, platform::FakeTime &time,
        Pasteboard *pasteboard)
    {
        // Every tracker and event hook is given as a no-op, and the clock and scheduler are the
        // same frozen FakeTime.
        SettingsServices s;
        s.orchestrator = orchestrator;
        s.updates = &updates;
        s.vocabulary = &vocabulary;
        s.history = history;
        s.sync = sync;
        s.permissions = &preferences.permissions;
        s.hotkeyPreference = &preferences.hotkey;
        s.launchAtLogin = &preferences.launchAtLogin;
        s.session = &account.session;
        s.defaults = &defaults;
        s.bundle = &bundle;
        s.urlOpener = &account.urls;
        s.clock = &time;
        s.scheduler = &time;
        s.systemLog = &account.systemLog;
        s.keyboardKeys = &keyboards;
        s.pasteboard = pasteboard;
        s.website = QUrl(QStringLiteral("https://trelvo.dev"));
        s.track = [](const QString &, const QVariantMap &) {};
        return s;
    }

    VocabularyStore vocabulary;
    PicturePreferences preferences;
    platform::FakeKeyboardKeys keyboards;
    platform::FakeBundleInfo bundle;
    NoUpdates updates;
    PictureAccount account;
};

/// The onboarding window's services over fakes: a signed-out account library that sends nothing,
/// the microphone not asked for yet, the keyboards readable only by the "input" group and, like
/// most PC keyboards, without an Fn key.
struct OnboardingScene {
    // `path` is declared before `reachability`, so its default of nullptr is set first and
    // `makeMonitor` then fills it in; declared the other way round, the default would run
    // afterwards and wipe out the pointer.
    explicit OnboardingScene(platform::FakeTime &time, platform::InMemoryDefaults &defaults)
        : preferences(time, defaults)
        , reachability(makeMonitor())
        , account(time, defaults, std::make_shared<trelvo::InMemoryStorage>())
    {
        // A microphone not asked for yet and keyboard access denied put the permissions step in
        // its first state; `refresh` makes the service read these answers.
        preferences.microphone.setStatus(platform::MicrophoneAuthorization::Status::notDetermined);
        preferences.input.setAnswer(platform::InputMonitoringAccess::Answer::denied);
        preferences.permissions.refresh();
        (void)preferences.launchAtLogin.setEnabled(true, QStringLiteral("onboarding"));
        keyboards.reported = ~platform::KeyFlags::secondaryFn;
    }

    // Keeps a raw pointer to the monitor before ownership moves into the reachability service, so
    // scenes can later change the network state through `path->update`.
    std::unique_ptr<platform::FakePathMonitor> makeMonitor()
    {
        auto monitor = std::make_unique<platform::FakePathMonitor>();
        path = monitor.get();
        return monitor;
    }

    // Wires the onboarding flow to this scene's fakes and to the Scene's already started
    // orchestrator and pasteboard.
    OnboardingServices services(DictationOrchestrator *orchestrator, platform::InMemoryDefaults &defaults,
        platform::FakeTime &time, Pasteboard *pasteboard)
    {
        OnboardingServices s;
        s.bridge = account.bridge.get();
        s.session = &account.session;
        s.permissions = &preferences.permissions;
        s.orchestrator = orchestrator;
        s.hotkeyPreference = &preferences.hotkey;
        s.keyboardKeys = &keyboards;
        s.launchAtLogin = &preferences.launchAtLogin;
        s.reachability = &reachability;
        s.pasteboard = pasteboard;
        s.defaults = &defaults;
        s.scheduler = &time;
        s.links = &account.urls;
        s.website = QUrl(QStringLiteral("https://trelvo.dev"));
        // A no-op, since Scene starts the orchestrator itself when it is built.
        s.startOrchestrator = [](bool) {};
        s.track = [](const QString &, const QVariantMap &) {};
        // The flow is told that keyboard access comes from the "input" group, matching this
        // scene's description of keyboards readable only by that group.
        s.keyboardAccessGroup = []() { return std::optional<QString>(QStringLiteral("input")); };
        // A fixed US English locale, so the text in the pictures does not depend on the machine
        // that renders them.
        s.locale = []() { return QLocale(QLocale::English, QLocale::UnitedStates); };
        return s;
    }

    PicturePreferences preferences;
    platform::FakeKeyboardKeys keyboards;
    platform::FakePathMonitor *path = nullptr; // owned by `reachability`
    NetworkReachabilityService reachability;
    PictureAccount account;
};

/// The services of the windows over fakes, with time frozen at a fixed instant.
struct Scene {
    // The orchestrator is wired only to fakes and the frozen clock; its history sink is
    // `historySink`, while the windows read `history`, a separate TranscriptHistory stored in the
    // temporary folder.
    Scene()
    {
        DictationOrchestrator::Dependencies deps;
        deps.audio = &capture;
        deps.hotkey = &keys;
        deps.transcription = &transcriber;
        deps.vocabulary = &vocabulary;
        deps.history = &historySink;
        deps.reachability = &reachability;
        deps.reports = &reports;
        deps.pasteboard = &pasteboard;
        deps.clock = &time;
        deps.scheduler = &time;
        deps.tracker = [](const QString &, const QVariantMap &) {};
        orchestrator = std::make_unique<DictationOrchestrator>(std::move(deps));
        (void)orchestrator->start();
        history = std::make_unique<TranscriptHistory>(defaults, time, folder.path());
        // From here on, `transcribe` supplies each answer through `reply`.
        transcriber.manual = true;
    }

    // The HUD window is built and installed once per scene; later calls return the same panel. Its
    // lambda captures `this`, so it reads `history` for as long as the scene lives.
    RecordingHUDView &hud()
    {
        if (!hudWindow) {
            hudWindow = std::make_unique<RecordingHUDWindow>(
                RecordingHUDView::Dependencies {
                    orchestrator.get(), &meter, &time, &time, [this]() { return history->isSavingEnabled(); } },
                screens);
            hudWindow->installIfNeeded();
        }
        return *hudWindow->panel();
    }

    /// The status window; with `keyboards`, it also says when they keep the key from working.
    MenuBarView &statusWindow(const platform::KeyboardKeys *keyboards = nullptr)
    {
        if (!status) {
            StatusWindowActions actions;
            actions.checkForUpdates = []() {};
            if (keyboards) {
                hotkey = std::make_unique<HotkeyPreference>(defaults);
                keyboardStatus = std::make_unique<KeyboardAccessStatus>(
                    KeyboardAccessStatus::Dependencies { nullptr, {}, hotkey.get(), keyboards });
            }
            status = std::make_unique<StatusWindow>(
                MenuBarView::Dependencies { orchestrator.get(), history.get(), &meter, &pasteboard, &time, &time,
                    &systemLog, std::move(actions), keyboardStatus.get() },
                screens);
            // Shown as an ordinary window so that `grab` has something to render.
            status->presentAsWindow();
        }
        return *status->view();
    }

    // Only the first call builds the scene and window, so `signedIn` counts only then; every call
    // switches to `pane`.
    SettingsWindow &settings(SettingsPane pane, bool signedIn = false)
    {
        if (!settingsWindow) {
            // `settingsScene` is declared before `settingsWindow`, so the window, which holds
            // pointers into the scene, is destroyed first.
            settingsScene = std::make_unique<SettingsScene>(time, defaults, folder.path(), signedIn);
            // Calls `syncService()` with its default, so the Settings window always sees a sync
            // that ran five minutes ago.
            settingsWindow = std::make_unique<SettingsWindow>(settingsScene->services(
                orchestrator.get(), history.get(), &syncService(), defaults, time, &pasteboard));
            settingsWindow->show();
        }
        settingsWindow->setCurrentPane(pane);
        return *settingsWindow;
    }

    /// The sync client, without requests (it finds no session headers), last synced five minutes
    /// ago unless `neverSynced`.
    DictationSyncService &syncService(bool neverSynced = false)
    {
        if (!sync) {
            if (!neverSynced)
                defaults.setValue(
                    DictationSyncService::lastFetchAtKey, platform::toDateTime(time.now()).addSecs(-5 * 60));
            DictationSyncService::Dependencies syncDeps;
            syncDeps.history = history.get();
            // Headers are always empty, so the sync client has no session to send with and, per
            // the comment above, makes no requests.
            syncDeps.authorizationHeaders = []() { return AuthorizationHeaders {}; };
            syncDeps.network = &transport;
            syncDeps.defaults = &defaults;
            syncDeps.clock = &time;
            syncDeps.productApi = QUrl(QStringLiteral("https://api.invalid"));
            syncDeps.track = [](const QString &, const QVariantMap &) {};
            sync = std::make_unique<DictationSyncService>(std::move(syncDeps));
        }
        return *sync;
    }

    /// The History pane on its own, signed in.
    HistoryPane &historyPane(bool neverSynced = false)
    {
        if (!pane) {
            HistoryPaneModel::Dependencies deps;
            deps.history = history.get();
            deps.sync = &syncService(neverSynced);
            deps.defaults = &defaults;
            deps.clock = &time;
            deps.scheduler = &time;
            deps.pasteboard = &pasteboard;
            // The pane always believes there is a session, so it shows its signed-in state without
            // an account library.
            deps.hasSession = []() { return true; };
            deps.track = [](const QString &, const QVariantMap &) {};
            pane = std::make_unique<HistoryPane>(std::move(deps));
            pane->resize(540, 520);
            pane->show();
        }
        return *pane;
    }
    /// A history over several days: synced items, a favourite, one from another device.
    void fillHistory()
    {
        const QDateTime now = platform::toDateTime(time.now());
        struct Entry {
            const char *text;
            qint64 minutesAgo;
            bool synced;
            bool favorite;
            const char *device;
        };
        const Entry entries[] = {
            { "Remind me to send the quarterly numbers to Dana before Friday's review, and book the meeting room "
              "for Thursday afternoon.",
                12, true, true, "Desk" },
            { "Pick up the dry cleaning on the way home.", 95, false, false, "Desk" },
            { "Draft reply: the design looks good, ship it on Tuesday.", 60 * 26, true, false, "Phone" },
            { "Ideas for the garden: tomatoes along the fence, herbs by the door.", 60 * 30, true, true, "Desk" },
            { "Call the dentist to move the appointment.", 60 * 24 * 4, true, false, "Desk" },
        };
        // Each item gets a new id; synced ones also get a new server id string, and unsynced ones
        // get none. For example, 95 minutes gives addSecs(-5700).
        QList<TranscriptHistory::Item> items;
        for (const Entry &entry : entries) {
            items.append({ QUuid::createUuid(), QString::fromUtf8(entry.text), now.addSecs(-60 * entry.minutesAgo), 3.0,
                entry.synced ? std::optional<QString>(QUuid::createUuid().toString()) : std::nullopt,
                QString::fromLatin1(entry.device), entry.favorite });
        }
        // `setItems` replaces whatever the history held before.
        history->setItems(items);
    }

    /// The filled history pane in select mode with its two newest items chosen.
    HistoryPane &historyWithNewestTwoSelected()
    {
        // Picking `at(0)` and `at(1)` as the newest two relies on `items()` keeping the
        // newest-first order in which fillHistory lists them.
        fillHistory();
        HistoryPane &pane = historyPane();
        pane.model().toggleHistorySelecting();
        pane.model().toggleHistorySelection(history->items().at(0).id);
        pane.model().toggleHistorySelection(history->items().at(1).id);
        return pane;
    }

    /// The onboarding window at `step`, in its natural size; `prepare` sets the scene up first.
    LoginFirstFlowView &onboarding(LoginFirstStep step, const std::function<void(OnboardingScene &)> &prepare = {})
    {
        // Every call builds a new OnboardingScene, and `prepare` runs on it before the window and
        // flow exist, so the flow reads the prepared state when it is built.
        onboardingScene = std::make_unique<OnboardingScene>(time, defaults);
        if (prepare)
            prepare(*onboardingScene);
        // A 520 x 640 window, with a close callback that does nothing.
        onboardingWindow = std::make_unique<OnboardingWindow>(QSize(520, 640), []() {});
        onboardingWindow->setWindowTitle(OnboardingWindow::title(step));
        // Built with plain `new` and handed to the window through `setContent`; this code never
        // deletes it.
        auto *flow = new LoginFirstFlowView(
            step, OnboardingHostHooks {}, onboardingScene->services(orchestrator.get(), defaults, time, &pasteboard));
        onboardingWindow->setContent(flow);
        onboardingWindow->show();
        // Lets the new window lay out and handle events it queued before the flow is returned to
        // be driven or photographed.
        QCoreApplication::processEvents();
        return *flow;
    }

    // Presses the dictation key (appending to the current chain when `append` is true), pushes six
    // levels between 0.05 and 0.25 into the meter for the waveform, then moves the frozen clock on
    // by 800.
    void record(bool append = false, const QList<double> &levels = { 0.05, 0.2, 0.1, 0.25, 0.12, 0.08 })
    {
        keys.press(append);
        for (double level : levels)
            meter.push(level);
        time.advance(platform::Duration { 800 });
    }
    // Release first, then run due work so that the request reaches the transcriber; `calls.size()
    // - 1` answers the newest call (0 after the first recording). The second `runDue` lets the
    // orchestrator act on the answer.
    void transcribe(const QString &text)
    {
        keys.release();
        time.runDue();
        transcriber.reply(transcriber.calls.size() - 1, text);
        time.runDue();
    }
    // Moves the clock on by 1500, so delayed work after a result runs before the next step.
    void settle() { time.advance(platform::Duration { 1500 }); }
    // Puts an item straight into the history the windows read, bypassing the orchestrator. Casting
    // to qint64 before multiplying keeps large ages from overflowing int; 90 minutes gives
    // addSecs(-5400).
    void remember(const QString &text, int minutesAgo)
    {
        history->insert({ QUuid::createUuid(), text, platform::toDateTime(time.now()).addSecs(-60 * qint64(minutesAgo)),
            3.0, std::nullopt, QStringLiteral("Desk"), false });
    }

    // Every scene starts at the same instant, so times shown in the pictures are the same on every
    // run.
    platform::FakeTime time { platform::TimePoint { std::chrono::seconds { 1'750'000'000 } } };
    FakeCapture capture;
    FakeKeyMonitor keys;
    FakeTranscriber transcriber;
    FakeVocabulary vocabulary;
    FakeHistory historySink;
    FakeReachability reachability;
    FakeReports reports;
    FakePasteboard pasteboard;
    platform::InMemoryDefaults defaults;
    platform::FakeScreens screens;
    platform::RecordingSystemLog systemLog;
    // Holds vocabulary.json and the history; it is declared before `history` and SettingsScene, so
    // both are destroyed before the folder is removed.
    QTemporaryDir folder;
    AudioLevelMeter meter;
    std::unique_ptr<DictationOrchestrator> orchestrator;
    std::unique_ptr<TranscriptHistory> history;
    std::unique_ptr<RecordingHUDWindow> hudWindow;
    /// The keyboards the status window looks at, when it does.
    platform::FakeKeyboardKeys keyboards;
    std::unique_ptr<HotkeyPreference> hotkey;
    std::unique_ptr<KeyboardAccessStatus> keyboardStatus;
    std::unique_ptr<StatusWindow> status;
    std::unique_ptr<SettingsScene> settingsScene;
    std::unique_ptr<SettingsWindow> settingsWindow;
    // Declared before `sync`, so the sync client is destroyed before the transport it points to.
    platform::CurlHttpTransport transport;
    std::unique_ptr<DictationSyncService> sync;
    std::unique_ptr<HistoryPane> pane;
    std::unique_ptr<OnboardingScene> onboardingScene;
    std::unique_ptr<OnboardingWindow> onboardingWindow;
    /// A popup open over the pictured window (it is a window of its own).
    QPointer<QWidget> popup;
};

// `file` is both the output name and, with or without its extension, the name a run can ask for.
struct Shot {
    const char *file;
    std::function<QWidget *(Scene &)> render;
};

const QString failure
    = QStringLiteral("No internet connection. Quorvane needs internet to transcribe \u2014 reconnect and try again.");

// Pictures are written in this order; each render starts from a fresh Scene.
QList<Shot> shots()
{
    return {
        { "hud-recording.png",
            [](Scene &s) {
                // The HUD is created after the key press, so it first appears already recording.
                s.record();
                return &s.hud();
            } },
        { "hud-transcribing.png",
            [](Scene &s) {
                // The key is released and the request sent, but no answer is given, so the HUD
                // stays in its transcribing state.
                s.record();
                s.keys.release();
                s.time.runDue();
                return &s.hud();
            } },
        { "hud-copied.png",
            [](Scene &s) {
                s.record();
                s.transcribe(QStringLiteral("Let's meet at noon."));
                return &s.hud();
            } },
        { "hud-not-copied.png",
            [](Scene &s) {
                // With the pasteboard refusing, the same transcription ends in the not-copied
                // state instead of copied.
                s.pasteboard.accepts = false;
                s.record();
                s.transcribe(QStringLiteral("Let's meet at noon."));
                return &s.hud();
            } },
        { "hud-failed.png",
            [](Scene &s) {
                // Offline before the press: running due work lets the orchestrator reach its
                // failure state without any recording.
                s.reachability.online = false;
                s.keys.press(false);
                s.time.runDue();
                return &s.hud();
            } },
        { "status-idle.png", [](Scene &s) { return &s.statusWindow(); } },
        { "status-no-key.png",
            [](Scene &s) {
                // These keyboards report no Fn key, and they are passed to the status window,
                // which is then built with a keyboard status.
                s.keyboards.reported = ~platform::KeyFlags::secondaryFn;
                s.remember(QStringLiteral("Thanks for the quick turnaround."), 90);
                return &s.statusWindow(&s.keyboards);
            } },
        { "status-recording.png",
            [](Scene &s) {
                // One remembered item from 12 minutes ago, then a recording left running, so the
                // window shows both.
                s.remember(
                    QStringLiteral("Remember to send the quarterly numbers to Dana before Friday's review."), 12);
                s.record();
                return &s.statusWindow();
            } },
        { "status-chains.png",
            [](Scene &s) {
                s.remember(QStringLiteral("Thanks for the quick turnaround."), 90);
                // Each restore followed by a clear leaves one saved chain, so two saved chains
                // exist before the live one is dictated. The third field of a part is true for
                // every part after the first.
                s.orchestrator->restoreChain(
                    { { QUuid::createUuid(), QStringLiteral("Draft reply to the design review."), false, s.time.now() },
                        { QUuid::createUuid(), QStringLiteral("Second point: ship on Tuesday."), true,
                            s.time.now() } });
                s.orchestrator->clearCurrentChain();
                s.orchestrator->restoreChain(
                    { { QUuid::createUuid(), QStringLiteral("Pick up groceries."), false, s.time.now() } });
                s.orchestrator->clearCurrentChain();
                // Three dictations, the second and third appending; `settle` after each lets
                // delayed work finish before the next press.
                s.record();
                s.transcribe(QStringLiteral("First, the kickoff moves to Monday."));
                s.settle();
                s.record(true);
                s.transcribe(QStringLiteral("Second, Priya owns the budget."));
                s.settle();
                s.record(true);
                s.transcribe(QStringLiteral("Third, we review on Friday."));
                s.settle();
                MenuBarView &view = s.statusWindow();
                // The second saved chain row is expanded by clicking its summary button.
                SavedChainRow *row = view.savedChainRows().at(1);
                row->findChild<QAbstractButton *>(QStringLiteral("summaryButton"))->click();
                // The segment list fades in: picture it opaque.
                waitUntil(
                    [row] { return !row->findChild<QWidget *>(QStringLiteral("segmentList"))->graphicsEffect(); });
                return &view;
            } },
        { "status-low-screen.png",
            [](Scene &s) {
                // A 1024 x 600 screen under a top bar: ten recent chains do not fit, and scroll.
                s.screens.areas = { platform::ScreenArea { QRect(0, 0, 1024, 600), QRect(0, 32, 1024, 568) } };
                s.remember(QStringLiteral("Thanks for the quick turnaround."), 90);
                const QStringList texts { QStringLiteral("Move the kickoff to Monday and tell the vendors."),
                    QStringLiteral("Priya owns the budget; Sam reviews it before Friday."),
                    QStringLiteral("Pick up groceries on the way home."),
                    QStringLiteral("Draft reply to the design review. Second point: ship on Tuesday."),
                    QStringLiteral("Book the large room for Thursday afternoon.") };
                // Ten different chains: the same chain saved again replaces the older one.
                for (int i = 0; i < 10; ++i) {
                    DictationOrchestrator::Chain chain;
                    for (int part = 0; part <= i / texts.size(); ++part)
                        chain.append({ QUuid::createUuid(), texts[(i + part) % texts.size()], part > 0, s.time.now() });
                    s.orchestrator->restoreChain(chain);
                    s.orchestrator->clearCurrentChain();
                }
                return &s.statusWindow();
            } },
        { "settings-general.png", [](Scene &s) { return &s.settings(SettingsPane::general); } },
        { "settings-general-key-list.png",
            [](Scene &s) {
                // The combo box's popup is a window of its own, so grabbing the Settings window
                // would leave it out; it is kept in `s.popup` for `main` to paint on top.
                SettingsWindow &window = s.settings(SettingsPane::general);
                auto *picker = window.findChild<QComboBox *>(QStringLiteral("hotkeyPicker"));
                picker->showPopup();
                s.popup = picker->view()->window();
                return &window;
            } },
        { "settings-vocabulary.png", [](Scene &s) { return &s.settings(SettingsPane::vocabulary); } },
        { "settings-history.png",
            [](Scene &s) {
                // The history is filled before the Settings window is built, signed in, so the
                // History pane shows the items.
                s.fillHistory();
                return &s.settings(SettingsPane::history, true);
            } },
        { "settings-account-signed-out.png", [](Scene &s) { return &s.settings(SettingsPane::account); } },
        { "settings-account-signed-in.png", [](Scene &s) { return &s.settings(SettingsPane::account, true); } },
        { "settings-reset-confirm.png",
            [](Scene &s) -> QWidget * {
                // Clicking reset opens the confirmation, and events are processed so it exists;
                // the shot pictures the dialog alone, not the window.
                SettingsWindow &window = s.settings(SettingsPane::account, true);
                window.findChild<QAbstractButton *>(QStringLiteral("resetButton"))->click();
                QCoreApplication::processEvents();
                return window.findChild<QWidget *>(QStringLiteral("resetConfirmDialog"));
            } },
        { "settings-about.png", [](Scene &s) { return &s.settings(SettingsPane::about, true); } },
        { "status-failed.png",
            [](Scene &s) {
                // As in hud-failed, but with a recent item, so the status window shows the failure
                // above history.
                s.remember(QStringLiteral("Book the meeting room for Thursday."), 3);
                s.reachability.online = false;
                s.keys.press(false);
                s.time.runDue();
                return &s.statusWindow();
            } },
        { "history-days.png",
            [](Scene &s) {
                s.fillHistory();
                return &s.historyPane();
            } },
        { "history-search.png",
            [](Scene &s) {
                s.fillHistory();
                HistoryPane &pane = s.historyPane();
                // The query is applied through the model, so the pane shows only matching items.
                pane.model().setHistoryQuery(QStringLiteral("the"));
                return &pane;
            } },
        { "history-select.png",
            [](Scene &s) {
                HistoryPane &pane = s.historyWithNewestTwoSelected();
                return &pane;
            } },
        { "history-appended.png",
            [](Scene &s) {
                HistoryPane &pane = s.historyWithNewestTwoSelected();
                // Runs append-and-copy over the two selected items on the scene's fake pasteboard.
                pane.model().historyAppendAndCopy();
                return &pane;
            } },
        { "history-favorites-empty.png",
            [](Scene &s) {
                // An empty history with favourites only and a never-synced sync gives the empty
                // favourites state.
                s.history->setItems({});
                HistoryPane &pane = s.historyPane(true);
                pane.model().setHistoryFavoritesOnly(true);
                return &pane;
            } },
        { "history-empty.png", [](Scene &s) { return &s.historyPane(true); } },
        { "history-saving-off.png",
            [](Scene &s) {
                s.fillHistory();
                HistoryPane &pane = s.historyPane();
                // Only the draft setting changes, so the pane shows saving turned off while its
                // items stay.
                pane.model().setSaveDictationsDraft(false);
                return &pane;
            } },
        { "onboarding-sign-in.png", [](Scene &s) { return &s.onboarding(LoginFirstStep::signIn); } },
        { "onboarding-sign-in-busy.png",
            [](Scene &s) {
                LoginFirstFlowView &flow = s.onboarding(LoginFirstStep::signIn);
                // The busy and error states are set on the model directly, not reached through a
                // sign-in.
                flow.model().setWorking(true);
                return &flow;
            } },
        { "onboarding-sign-in-error.png",
            [](Scene &s) {
                LoginFirstFlowView &flow = s.onboarding(LoginFirstStep::signIn);
                flow.model().setErrorMessage(QStringLiteral("Something went wrong. Please try again."));
                return &flow;
            } },
        { "onboarding-sign-in-offline.png",
            [](Scene &s) {
                // The path monitor reports no network before the flow is built, and events are
                // processed so the reachability service has taken the change in.
                return &s.onboarding(LoginFirstStep::signIn, [](OnboardingScene &o) {
                    o.path->update(false);
                    QCoreApplication::processEvents();
                });
            } },
        { "onboarding-consent.png", [](Scene &s) { return &s.onboarding(LoginFirstStep::consentConfirm); } },
        { "onboarding-permissions.png", [](Scene &s) { return &s.onboarding(LoginFirstStep::permissions); } },
        { "onboarding-permissions-enable.png",
            [](Scene &s) {
                LoginFirstFlowView &flow = s.onboarding(LoginFirstStep::permissions);
                // The click and the processed events leave the flow in the state it enters after
                // asking for keyboard access.
                flow.findChild<QAbstractButton *>(QStringLiteral("keyboardEnableButton"))->click();
                QCoreApplication::processEvents();
                return &flow;
            } },
        // Both granted, the keyboards while the app ran: the restart banner, below the warning that
        // no keyboard here reports Fn, scrolled into view.
        { "onboarding-permissions-restart.png",
            [](Scene &s) {
                // Both permissions are granted in `prepare`, before the flow exists, and `refresh`
                // makes the service report them.
                LoginFirstFlowView &flow = s.onboarding(LoginFirstStep::permissions, [](OnboardingScene &o) {
                    o.preferences.microphone.setStatus(platform::MicrophoneAuthorization::Status::authorized);
                    o.preferences.input.setAnswer(platform::InputMonitoringAccess::Answer::granted);
                    o.preferences.permissions.refresh();
                });
                auto *banner = flow.findChild<QWidget *>(QStringLiteral("relaunchBanner"));
                // The banner sits below the warning, so the scroll area is moved until it is in
                // view with a 24-pixel margin above and below.
                flow.findChild<QScrollArea *>()->ensureWidgetVisible(banner, 0, 24);
                QCoreApplication::processEvents();
                return &flow;
            } },
        { "onboarding-practice.png", [](Scene &s) { return &s.onboarding(LoginFirstStep::recordDemo); } },
        { "onboarding-practice-success.png",
            [](Scene &s) {
                // The flow is built first, then a dictation runs through the same orchestrator, so
                // the practice step sees its result.
                LoginFirstFlowView &flow = s.onboarding(LoginFirstStep::recordDemo);
                s.record();
                s.transcribe(QStringLiteral("Hello from my first dictation."));
                return &flow;
            } },
    };
}

} // namespace

int main(int argc, char **argv)
{
    // Uses the offscreen platform unless one is already set, so pictures render without a display.
    qputenv(
        "QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quorvane"));
    Theme::installApplicationStyle();
    // The first argument is the output folder (docs/screenshots when absent); any further
    // arguments name the shots to render. Filtering therefore needs the folder given first.
    QStringList args = app.arguments().mid(1);
    const QDir out(args.isEmpty() ? QStringLiteral("docs/screenshots") : args.takeFirst());
    QDir().mkpath(out.path());
    QTextStream console(stdout);

    int written = 0;
    for (const Shot &shot : shots()) {
        const QString file = QString::fromLatin1(shot.file);
        // A name matches with or without its extension: "hud-recording" selects
        // "hud-recording.png". With no names, every shot is rendered.
        if (!args.isEmpty() && !args.contains(file) && !args.contains(file.section(QLatin1Char('.'), 0, 0)))
            continue;
        // A new Scene for each shot, destroyed at the end of the loop body, so no state passes
        // from one picture to the next.
        Scene scene;
        QWidget *widget = shot.render(scene);
        // Processes pending events so layout and repaints are done before `grab`.
        QCoreApplication::processEvents();
        QPixmap picture = widget->grab();
        if (scene.popup) {
            QPainter painter(&picture);
            // The popup is painted at its offset from the widget: popup position on screen minus
            // widget position on screen.
            painter.drawPixmap(scene.popup->mapToGlobal(QPoint()) - widget->mapToGlobal(QPoint()), scene.popup->grab());
        }
        const QString path = out.filePath(file);
        // The first failed save ends the run with 1; files already written stay.
        if (!picture.save(path)) {
            console << "could not write " << path << Qt::endl;
            return 1;
        }
        console << path << Qt::endl;
        ++written;
    }
    // Returns 1 when the names matched no shot, so nothing was written.
    return written > 0 ? 0 : 1;
}

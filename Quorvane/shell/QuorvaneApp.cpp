/*
 * Builds and wires the application's services in two passes. The constructor creates the stores,
 * the dictation pipeline, the account bridge, the windows and the delegate, handing each service
 * pointers or callbacks into the ones built before it. The launch sequence then shows the tray,
 * forwards any sign-in URL and queues the deferred start of telemetry, session restore, network
 * monitoring and updates. Several process-wide references (shared analytics, uploader, error
 * client, log reporter sink, session attachment) are set during start-up, and the destructor
 * clears those before the members go. Members are destroyed in reverse of their declaration order
 * in the header.
 */
#include "Quorvane/shell/QuorvaneApp.h"

#include "Quorvane/account/AccountSessionService.h"
#include "Quorvane/account/LaunchAccount.h"
#include "Quorvane/account/SignupConsentService.h"
#include "Quorvane/account/TrelvoAccountBridge.h"
#include "Quorvane/account/views/FreshLaunchToast.h"
#include "Quorvane/diagnostics/Analytics.h"
#include "Quorvane/diagnostics/AnalyticsProject.h"
#include "Quorvane/diagnostics/AnalyticsService.h"
#include "Quorvane/diagnostics/AppServices.h"
#include "Quorvane/diagnostics/Constants.h"
#include "Quorvane/diagnostics/CrashCapture.h"
#include "Quorvane/diagnostics/DeviceID.h"
#include "Quorvane/diagnostics/DiagnosticLogBuffer.h"
#include "Quorvane/diagnostics/DiagnosticUploader.h"
#include "Quorvane/diagnostics/Log.h"
#include "Quorvane/dictation/AudioCaptureService.h"
#include "Quorvane/dictation/AudioLevelMeter.h"
#include "Quorvane/dictation/DictationCaptureAdapter.h"
#include "Quorvane/dictation/DictationKeyMonitorAdapter.h"
#include "Quorvane/dictation/DictationOrchestrator.h"
#include "Quorvane/dictation/DictationReachabilityAdapter.h"
#include "Quorvane/dictation/GlobeKeyMonitor.h"
#include "Quorvane/dictation/HotkeyPreference.h"
#include "Quorvane/dictation/LaunchAtLoginService.h"
#include "Quorvane/dictation/NetworkReachabilityService.h"
#include "Quorvane/dictation/PermissionsService.h"
#include "Quorvane/dictation/TranscriptionAdapter.h"
#include "Quorvane/dictation/TranscriptionService.h"
#include "Quorvane/dictation/VocabularyStore.h"
#include "Quorvane/history/DictationSyncService.h"
#include "Quorvane/history/TranscriptHistory.h"
#include "Quorvane/onboarding/views/LoginFirstFlowView.h"
#include "Quorvane/shell/AccountLaunchAccess.h"
#include "Quorvane/shell/AccountWiring.h"
#include "Quorvane/shell/AppDelegate.h"
#include "Quorvane/shell/AppWindows.h"
#include "Quorvane/shell/HistorySinkAdapter.h"
#include "Quorvane/shell/KeyboardAccessStatus.h"
#include "Quorvane/shell/LaunchWindows.h"
#include "Quorvane/shell/LocalDataReset.h"
#include "Quorvane/shell/MenuBarLabel.h"
#include "Quorvane/shell/RecordingHUDWindow.h"
#include "Quorvane/shell/StatusWindow.h"
#include "Quorvane/shell/TrayMenu.h"
#include "Quorvane/shell/TrelvoMenuChrome.h"
#include "Quorvane/shell/UpdatePromptDialogs.h"
#include "Quorvane/shell/UpdaterService.h"
#include "Quorvane/shell/UpdaterServiceControls.h"
#include "TrelvoAccount/client/TrelvoInstallMetrics.h"
#include "TrelvoAccount/telemetry/ErrorFirehoseClient.h"
#include "TrelvoAccount/telemetry/ErrorTelemetryConsent.h"
#include "TrelvoAccount/telemetry/GeoProbeClient.h"
#include "platform/InstanceRequest.h"
#include "platform/PathMonitor.h"
#include "platform/SingleInstance.h"
#include "platform/linux/CurlHttpTransport.h"
#include "platform/linux/FeedUpdaterBackend.h"
#include "platform/linux/HttpAnalyticsClient.h"
#include "platform/linux/QtNetworkPathMonitor.h"
#include "platform/linux/QtScheduler.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QTimer>

namespace quorvane {

/// Network monitoring that begins when start-up is over: the orchestrator reads the service from
/// the first moment (online until told otherwise), while the system's network backend loads later.
class DeferredPathMonitor final : public platform::PathMonitor
{
public:
    // Only keeps the handler. Nothing watches the network until begin, so the reachability service
    // can be built in the constructor without loading the system network backend.
    void start(Handler handler) override { m_handler = std::move(handler); }
    // Hands the stored handler to the Qt monitor. std::exchange leaves m_handler empty, so a
    // second begin does nothing unless start has stored a new handler in between.
    void begin()
    {
        // If start was never called, there is no handler and begin is a no-op.
        if (m_handler)
            m_monitor.start(std::exchange(m_handler, {}));
    }

private:
    // The real monitor. It is constructed with the wrapper but stays idle until begin passes it
    // the handler.
    platform::QtNetworkPathMonitor m_monitor;
    Handler m_handler;
};

namespace {

// The path given to the launch-at-login service as a function pointer, so it is computed when that
// service asks for it.
QString applicationPath()
{
    // When the app runs from an AppImage, the APPIMAGE variable holds the image file's path. The
    // executable's own path would point inside the mounted image instead.
    const QString appImage = qEnvironmentVariable("APPIMAGE");
    // An unset or empty variable gives an empty string, so the running executable's path is used.
    return appImage.isEmpty() ? QCoreApplication::applicationFilePath() : appImage;
}

} // namespace

// The initializer list builds the scheduler, the shared HTTP transport and the install metrics
// before the body runs. Those metrics read from the account bridge's keychain service, labelled
// "keychain:" plus that service name. The body then builds each service only after everything it
// is handed.
QuorvaneApp::QuorvaneApp(
    AppPlatform platform, platform::SingleInstance *instance, LaunchContext context, QObject *parent)
    : QObject(parent)
    , m_platform(std::move(platform))
    , m_context(std::move(context))
    , m_endpoints(m_platform.endpoints)
    , m_scheduler(std::make_unique<platform::QtScheduler>())
    , m_network(std::make_shared<platform::CurlHttpTransport>())
    , m_installMetrics(
          std::make_unique<trelvo::TrelvoInstallMetrics>(m_platform.keychain(TrelvoAccountBridge::keychainService()),
              QStringLiteral("keychain:") + TrelvoAccountBridge::keychainService()))
{
    // Process-wide defaults and clock, passed by reference or pointer to most services below.
    auto &defaults = AppServices::defaults();
    auto &clock = AppServices::clock();
    // Every cloud request reads the signed-in session from here at the moment it is sent.
    auto &accounts = AccountSessionService::shared();

    // The pointer is taken before the move, because pathMonitor is null afterwards. m_reachability
    // owns the monitor from here on, and m_pathMonitor stays a non-owning handle for
    // startDeferredServices.
    auto pathMonitor = std::make_unique<DeferredPathMonitor>();
    m_pathMonitor = pathMonitor.get();
    m_reachability = std::make_unique<NetworkReachabilityService>(std::move(pathMonitor));
    m_vocabulary = std::make_unique<VocabularyStore>();
    // History stores through the shared defaults and stamps items with the shared clock.
    m_history = std::make_unique<TranscriptHistory>(defaults, clock);

    m_levelMeter = std::make_unique<AudioLevelMeter>();
    // Gathers the platform's permission probes with the defaults, the scheduler and the audio
    // input. The scheduler is built in the initializer list, so it already exists here.
    m_permissions = std::make_unique<PermissionsService>(PermissionsService::Dependencies {
        m_platform.microphone,
        m_platform.inputMonitoring,
        m_platform.accessibility,
        m_platform.settingsOpener,
        m_platform.relauncher,
        m_platform.activation,
        &defaults,
        m_scheduler.get(),
        m_platform.audioInput,
    });
    // The saved hotkey choice is read from defaults here, before the key monitor exists.
    m_hotkeyPreference = std::make_unique<HotkeyPreference>(defaults);
    m_capture = std::make_unique<AudioCaptureService>(
        *m_levelMeter, *m_platform.audioInput, *m_platform.microphone, *m_platform.uptime);
    m_keyMonitor = std::make_unique<GlobeKeyMonitor>(*m_platform.keyEvents);
    // The choice is applied before restartIfNeeded, so the monitor's first start already uses the
    // saved key.
    m_keyMonitor->setHotkey(m_hotkeyPreference->choice());
    AppDelegate::restartIfNeeded(*m_keyMonitor);
    // The QPointer goes null if the key monitor is destroyed, so a later preference change skips
    // it. syncGlobeTakeover still runs in every case.
    m_hotkeyPreference->setOnChange([monitor = QPointer<GlobeKeyMonitor>(m_keyMonitor.get())](HotkeyChoice choice) {
        if (monitor) {
            monitor->setHotkey(choice);
            AppDelegate::restartIfNeeded(*monitor);
        }
        AppDelegate::syncGlobeTakeover();
    });

    // Headers, device ID and session renewal are callbacks rather than values. Each request
    // therefore reads the session and device ID current when it is sent.
    m_transcription = std::make_unique<TranscriptionService>(
        m_network.get(), m_endpoints.productApi, AccountWiring::authorizationHeaders(accounts),
        []() { return DeviceID::current(); }, AppServices::bundle(), AccountWiring::sessionRenewal(accounts));

    // Starts from the standard dependencies over the shared transport and adds the identity
    // endpoint and session accessors.
    auto uploaderDeps = DiagnosticUploader::Dependencies::standard(m_network.get());
    uploaderDeps.identityBase = m_endpoints.identity;
    uploaderDeps.sessionToken = AccountWiring::sessionToken(accounts);
    uploaderDeps.sessionAccount = AccountWiring::sessionAccount(accounts);
    uploaderDeps.renewal = AccountWiring::sessionRenewal(accounts);
    // Read at upload time. m_permissions and m_history are declared before m_diagnostics, so they
    // are destroyed after it.
    uploaderDeps.micPermission = [this]() { return PermissionsService::statusName(m_permissions->microphone()); };
    uploaderDeps.historyCount = [this]() -> std::optional<qint64> { return m_history->items().size(); };
    m_diagnostics = std::make_unique<DiagnosticUploader>(uploaderDeps);
    // Published process-wide; the destructor sets it back to null.
    DiagnosticUploader::setShared(m_diagnostics.get());

    // The adapters wrap the concrete services in the interfaces the orchestrator takes. They are
    // declared before m_orchestrator, so they outlive the raw pointers it holds.
    m_captureAdapter = std::make_unique<DictationCaptureAdapter>(*m_capture);
    m_keyMonitorAdapter = std::make_unique<DictationKeyMonitorAdapter>(*m_keyMonitor);
    m_reachabilityAdapter = std::make_unique<DictationReachabilityAdapter>(*m_reachability);
    m_transcriptionAdapter = std::make_unique<TranscriptionAdapter>(*m_transcription);
    m_historySink = std::make_unique<HistorySinkAdapter>(*m_history);
    // The final field is left default-constructed.
    m_orchestrator = std::make_unique<DictationOrchestrator>(DictationOrchestrator::Dependencies {
        m_captureAdapter.get(),
        m_keyMonitorAdapter.get(),
        m_transcriptionAdapter.get(),
        m_vocabulary.get(),
        m_historySink.get(),
        m_reachabilityAdapter.get(),
        m_diagnostics.get(),
        m_platform.pasteboard,
        &clock,
        m_scheduler.get(),
        {},
    });

    // Built after the orchestrator because it needs the history and network. The orchestrator
    // receives it afterwards through setSync.
    m_sync = std::make_unique<DictationSyncService>(
        DictationSyncService::Dependencies { m_history.get(), AccountWiring::authorizationHeaders(accounts),
            m_network.get(), &defaults, &clock, m_endpoints.productApi, {}, AccountWiring::sessionRenewal(accounts) });
    m_orchestrator->setSync(m_sync.get());

    // The account: the session service attaches once telemetry runs (startDeferredServices); the
    // history is fetched whenever an account becomes signed in, never before a session exists.
    m_accountBridge = TrelvoAccountBridge::forApplication(
        m_endpoints, m_network, defaults, *m_scheduler, m_platform.keychain, *m_platform.urlOpener);
    AccountWiring::fetchHistoryOnSignIn(accounts, *m_sync);
    // The last field is left default-constructed.
    m_signupConsent = std::make_unique<SignupConsentService>(
        SignupConsentService::Dependencies { m_network.get(), m_endpoints.identity, m_endpoints.marketingCapture, {} });

    // Stores the saved launch-at-login state in defaults. reconcileOnLaunch is only called in
    // startDeferredServices.
    m_launchAtLogin = std::make_unique<LaunchAtLoginService>(*m_platform.loginItem, defaults, &applicationPath);
    // buildWindows must come first: it creates m_hud and m_keyboardAccess, which
    // publishSharedReferences and the delegate dependencies below read.
    buildWindows();
    publishSharedReferences();

    // AppWindows only stores callbacks. They read the shared references and members when a window
    // is built, not now.
    m_windows = std::make_unique<AppWindows>(windowsDependencies());
    // Bundles the session service and the bridge for the delegate's launch routing.
    m_account = std::make_unique<AccountLaunchAccess>(accounts, m_accountBridge.get());
    AppDelegate::Dependencies delegateDeps;
    delegateDeps.defaults = &defaults;
    delegateDeps.scheduler = m_scheduler.get();
    delegateDeps.clock = &clock;
    delegateDeps.activationPolicy = m_platform.activationPolicy;
    delegateDeps.activation = m_platform.activation;
    delegateDeps.systemLog = &AppServices::systemLog();
    delegateDeps.singleInstance = instance;
    delegateDeps.alerts = m_platform.alerts;
    delegateDeps.windows = m_windows.get();
    delegateDeps.account = m_account.get();
    delegateDeps.pasteboard = m_platform.pasteboard;
    delegateDeps.context = m_context;
    // The delegate decides when crash capture and the menu sanitizer are installed; these lambdas
    // only carry the calls.
    delegateDeps.installCrashCapture = []() { CrashCapture::install(); };
    delegateDeps.installMenuSanitizer
        = [this, &defaults]() { TrelvoMenuChrome::installSanitizer(defaults, *m_scheduler, m_platform.activation); };
    delegateDeps.bundlePath = []() { return QCoreApplication::applicationDirPath(); };
    // Opens the folder containing the given path, not the file itself. For example,
    // "/opt/app/bin/quorvane" opens "/opt/app/bin".
    delegateDeps.revealInFileManager
        = [](const QString &path) { QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath())); };
    // The quit is queued with a zero-delay timer, so the caller's current event handler finishes
    // before the loop exits.
    delegateDeps.terminate
        = []() { QTimer::singleShot(0, QCoreApplication::instance(), []() { QCoreApplication::quit(); }); };
    // m_hud was created by buildWindows above, so the pointer is valid whenever the delegate calls
    // this.
    delegateDeps.installHud = [this]() { m_hud->installIfNeeded(); };
    delegateDeps.keyboardAccess = m_keyboardAccess.get();
    m_delegate = std::make_unique<AppDelegate>(std::move(delegateDeps));
}

// Clears every process-wide reference before the members are destroyed, so nothing global points
// at a freed object. The reporter sink captures a raw pointer to m_errorReporter, so it must be
// emptied first.
QuorvaneApp::~QuorvaneApp()
{
    AccountSessionService::shared().attach(nullptr);
    Log::setReporterSink({});
    Analytics::setShared(nullptr);
    DiagnosticUploader::setShared(nullptr);
    trelvo::ErrorFirehoseClient::setShared(nullptr);
}

void QuorvaneApp::applicationDidFinishLaunching()
{
    // Refreshed first so the input-monitoring status checked next is current.
    m_permissions->refresh();
    if (m_permissions->inputMonitoring() != PermissionsService::Status::granted) {
        // The hold-to-talk key is read from the keyboards' input devices.
        Log::warn(QStringLiteral("launch"),
            QStringLiteral("launch: no keyboard can be read under /dev/input (%1); the hold-to-talk key needs "
                           "read access, usually through the \"input\" group")
                .arg(PermissionsService::statusName(m_permissions->inputMonitoring())));
    }
    // Runs the delegate's launch sequence, which arms dictation, before the tray and URLs are
    // handled.
    m_delegate->applicationDidFinishLaunching();
    // Without a tray the status window is the only way into the app: the launch routing opens it
    // when it shows no onboarding, and closing or finishing onboarding does.
    m_trayIcon->show();

    // A start by the browser's sign-in redirect carries the URL as an argument.
    QList<QUrl> urls;
    // mid(1) skips the program path. Only arguments that isForwardableUrl accepts are kept. For
    // example, "quorvane --verbose <url>" keeps at most the URL.
    for (const QString &argument : std::as_const(m_context.arguments).mid(1)) {
        const QUrl url(argument);
        if (platform::InstanceRequest::isForwardableUrl(url))
            urls.append(url);
    }
    // Called even with an empty list.
    m_delegate->openUrls(urls);

    // A zero-delay timer runs startDeferredServices on a later event-loop turn, after this launch
    // sequence has returned.
    QTimer::singleShot(0, this, &QuorvaneApp::startDeferredServices);
}

void QuorvaneApp::startDeferredServices()
{
    startTelemetry();
    // After the analytics, which hear of every account the session service mirrors: attaching
    // starts the restore of the stored session.
    AccountSessionService::shared().attach(m_accountBridge.get());
    // Only now does the system network monitor start. Until the first report arrives, the
    // reachability service works without network events.
    m_pathMonitor->begin();

    // Captured by value in makeBackend, so a backend built later reports this version.
    const QString currentVersion = Constants::Identity::appVersion();
    // Built before the updater because makeBackend passes m_updatePrompt to every backend it
    // creates.
    m_updatePrompt = std::make_unique<UpdatePromptDialogs>(
        *m_platform.alerts, [](const QUrl &page) { QDesktopServices::openUrl(page); });
    UpdaterService::Dependencies updaterDeps;
    updaterDeps.bundle = &AppServices::bundle();
    updaterDeps.defaults = &AppServices::defaults();
    updaterDeps.scheduler = m_scheduler.get();
    updaterDeps.activation = m_platform.activationPolicy;
    updaterDeps.systemLog = &AppServices::systemLog();
    // Reads variables from the launch context rather than the process environment directly.
    updaterDeps.environment = [this](const QString &name) { return m_context.variable(name); };
    updaterDeps.makeBackend
        = [this, currentVersion](const QString &feed, const QString &key) -> std::unique_ptr<platform::UpdaterBackend> {
        auto backend = platform::FeedUpdaterBackend::create(
            { m_network.get(), m_updatePrompt.get(), QUrl(feed), currentVersion }, key);
        // A null backend is logged and still returned to the updater service.
        if (!backend)
            Log::warn(QStringLiteral("launch"),
                QStringLiteral("updates: the update key is not an Ed25519 public key; "
                               "update checks are off"));
        return backend;
    };
    m_updater = std::make_unique<UpdaterService>(std::move(updaterDeps));
    // Once set, the status window's check action and the Settings services find the updater.
    // Before this, both see null and do nothing or offer no update controls.
    AppDelegate::sharedUpdaterService = m_updater.get();
    m_updateControls = std::make_unique<UpdaterServiceControls>(*m_updater);
    // The view may be null. The current value is set once, and the connection keeps the row in
    // step with later changes.
    if (MenuBarView *view = m_statusWindow->view()) {
        view->setCanCheckForUpdates(m_updater->canCheckForUpdates());
        connect(m_updater.get(), &UpdaterService::canCheckForUpdatesChanged, view, &MenuBarView::setCanCheckForUpdates);
    }

    // Compares the saved launch-at-login state with the system on each launch.
    m_launchAtLogin->reconcileOnLaunch();
    Log::info(QStringLiteral("launch"), QStringLiteral("launch: every service started"));
    Q_EMIT servicesStarted();
}

// Builds error reporting, the region probe and analytics over the shared transport and scheduler.
void QuorvaneApp::startTelemetry()
{
    auto &defaults = AppServices::defaults();
    auto &clock = AppServices::clock();
    const QString appVersion = Constants::Identity::appVersion();
    // Read once here for the error client's configuration. Analytics instead reads the install ID
    // on demand through the callbacks below.
    const QString installID = m_installMetrics->installID();

    m_errorConsent = std::make_unique<trelvo::ErrorTelemetryConsent>(defaults);
    // The error client is built over the consent object, which reads from defaults.
    m_errorReporter = std::make_unique<trelvo::ErrorFirehoseClient>(clock, *m_scheduler, *m_errorConsent);
    m_errorReporter->configure(QStringLiteral("quorvane"), QStringLiteral("mac"), appVersion,
        trelvo::ErrorFirehoseClient::runningOsVersion(), installID, m_endpoints.identity, m_network.get());
    m_errorReporter->start();
    trelvo::ErrorFirehoseClient::setShared(m_errorReporter.get());
    // Routes log events to the error client. The lambda holds a raw pointer, which is why the
    // destructor empties the sink.
    Log::setReporterSink(
        [reporter = m_errorReporter.get()](trelvo::TrelvoLogLevel level, const QString &event,
            const QMap<QString, QString> &fields) { reporter->observeFromFacade(level, event, fields); });
    m_geoProbe = std::make_unique<trelvo::GeoProbeClient>(defaults);
    (void)m_geoProbe->probe(m_network.get(), m_endpoints.identity);

    m_analyticsClient = std::make_unique<platform::HttpAnalyticsClient>(*m_network, *m_scheduler, clock);
    AnalyticsService::InstallMetrics metrics;
    // Each metric is a callback into m_installMetrics, so analytics reads and marks the first-open
    // state when it needs it.
    metrics.installID = [this]() { return m_installMetrics->installID(); };
    metrics.shouldFireFirstOpen = [this]() { return m_installMetrics->shouldFireFirstOpen(); };
    metrics.markFirstOpenFired = [this]() { return m_installMetrics->markFirstOpenFired(); };
    m_analytics = std::make_unique<AnalyticsService>(AnalyticsService::Dependencies {
        &defaults,
        &clock,
        &AppServices::bundle(),
        m_analyticsClient.get(),
        m_network.get(),
        m_endpoints.identity,
        AnalyticsProject::fromEnvironment(),
        metrics,
        {},
    });
    // Published before setup and the first track calls, which go through the static Analytics
    // interface.
    Analytics::setShared(m_analytics.get());
    Analytics::setup();
    Analytics::track(QStringLiteral("app_relaunched"));
    Analytics::emitAppFirstOpenedIfNeeded();
}

void QuorvaneApp::publishSharedReferences()
{
    // Raw, non-owning pointers. Window code built later reads them through AppDelegate.
    AppDelegate::sharedOrchestrator = m_orchestrator.get();
    AppDelegate::sharedHUDWindow = m_hud.get();
    AppDelegate::sharedPermissionsService = m_permissions.get();
    AppDelegate::sharedHotkeyMonitor = m_keyMonitor.get();
    AppDelegate::sharedHotkeyPreference = m_hotkeyPreference.get();
    AppDelegate::sharedVocabularyStore = m_vocabulary.get();
    AppDelegate::sharedTranscriptHistory = m_history.get();
    AppDelegate::sharedSyncService = m_sync.get();
    AppDelegate::sharedLaunchAtLoginService = m_launchAtLogin.get();
}

// The Settings and onboarding windows. Their services are read when a window is built, so the
// update service, started after the launch, is there by then (Settings is refused until it is).
AppWindows::Dependencies QuorvaneApp::windowsDependencies()
{
    // Settings services are gathered each time the callback runs, so a window built after the
    // deferred start sees the updater.
    AppWindows::Dependencies deps;
    deps.settingsServices = [this]() {
        SettingsServices s;
        s.orchestrator = AppDelegate::sharedOrchestrator;
        // Null until startDeferredServices publishes the updater, even though m_updateControls may
        // already be set.
        s.updates = AppDelegate::sharedUpdaterService ? m_updateControls.get() : nullptr;
        s.vocabulary = AppDelegate::sharedVocabularyStore;
        s.history = AppDelegate::sharedTranscriptHistory;
        s.permissions = AppDelegate::sharedPermissionsService;
        s.hotkeyPreference = AppDelegate::sharedHotkeyPreference;
        s.sync = AppDelegate::sharedSyncService;
        s.launchAtLogin = AppDelegate::sharedLaunchAtLoginService;
        s.session = &AccountSessionService::shared();
        s.defaults = &AppServices::defaults();
        s.bundle = &AppServices::bundle();
        s.urlOpener = m_platform.urlOpener;
        s.clock = &AppServices::clock();
        s.scheduler = m_scheduler.get();
        s.systemLog = &AppServices::systemLog();
        s.keyboardKeys = m_platform.keyboardKeys;
        s.pasteboard = m_platform.pasteboard;
        s.website = m_endpoints.website;
        s.revealApplication
            = []() { QDesktopServices::openUrl(QUrl::fromLocalFile(QCoreApplication::applicationDirPath())); };
        // The toast is created with new under the given parent, which owns it under Qt's parent
        // rules when non-null.
        s.makeSessionRestoredToast = [this](QWidget *parent) -> QWidget * {
            return new FreshLaunchToast(m_accountBridge.get(), *m_scheduler, parent);
        };
        return s;
    };
    deps.activationPolicy = m_platform.activationPolicy;
    deps.screens = m_platform.screens;
    deps.scheduler = m_scheduler.get();
    deps.systemLog = &AppServices::systemLog();
    deps.defaults = &AppServices::defaults();
    deps.accountStorage = m_platform.keychain(TrelvoAccountBridge::keychainService());
    // Runs one LocalDataReset at once over history, vocabulary, sync, orchestrator, the log buffer
    // and its disk log. It also replaces the device key through the bridge.
    deps.clearLocalData = [this]() {
        DiagnosticLogBuffer &logBuffer = DiagnosticLogBuffer::shared();
        LocalDataReset({ m_history.get(), m_vocabulary.get(), m_sync.get(), m_orchestrator.get(), &logBuffer,
                           logBuffer.diskLog(), [this]() { m_accountBridge->manager().replaceDeviceKey(); } })
            .run();
    };
    deps.promoteForWindow = [this]() { m_delegate->activationPolicyController().promoteForWindow(); };
    deps.startOrchestratorIfPossible
        = [this](bool presentAlert) { m_delegate->startOrchestratorIfPossible(presentAlert); };
    deps.checkAppTranslocation = [this]() { m_delegate->checkAppTranslocation(); };
    deps.openStatusWindow = [this]() { m_statusWindow->present(); };
    deps.openStatusWindowIfNoTray = [this]() { m_statusWindow->presentIfNoTray(); };
    deps.quit = [this]() { m_delegate->quit(); };
    // The onboarding services are gathered inside the factory's callback, from the members at the
    // time it is called.
    deps.makeOnboardingContent = LoginFirstFlowView::factory([this]() {
        OnboardingServices s;
        s.bridge = m_accountBridge.get();
        s.session = &AccountSessionService::shared();
        s.permissions = m_permissions.get();
        s.orchestrator = m_orchestrator.get();
        s.hotkeyPreference = m_hotkeyPreference.get();
        s.keyboardKeys = m_platform.keyboardKeys;
        s.launchAtLogin = m_launchAtLogin.get();
        s.reachability = m_reachability.get();
        s.consent = m_signupConsent.get();
        s.defaults = &AppServices::defaults();
        s.scheduler = m_scheduler.get();
        s.links = m_platform.urlOpener;
        s.website = m_endpoints.website;
        // The same entry point as deps.startOrchestratorIfPossible, so onboarding and the windows
        // start dictation the same way.
        s.startOrchestrator = [this](bool presentAlert) { m_delegate->startOrchestratorIfPossible(presentAlert); };
        s.keyboardAccessGroup = m_platform.keyboardAccessGroup;
        s.pasteboard = m_platform.pasteboard;
        s.revealApplication
            = []() { QDesktopServices::openUrl(QUrl::fromLocalFile(QCoreApplication::applicationDirPath())); };
        return s;
    });
    return deps;
}

// The recording HUD, the tray icon with its menu and the status window over the dictation
// services. The update row follows the update service once it exists.
void QuorvaneApp::buildWindows()
{
    // Called from the constructor, after the orchestrator, history, level meter and permissions
    // exist, because these widgets take pointers to them.
    auto &clock = AppServices::clock();
    // Asks history at each call whether saving is on. The HUD and the tray icon share this same
    // lambda.
    auto savedToHistory = [history = m_history.get()]() { return history->isSavingEnabled(); };
    // showsPanelOn picks the HUD presentation from the Qt platform name, such as "xcb" or
    // "wayland".
    m_hud = std::make_unique<RecordingHUDWindow>(RecordingHUDView::Dependencies { m_orchestrator.get(),
                                                     m_levelMeter.get(), m_scheduler.get(), &clock, savedToHistory },
        *m_platform.screens, m_platform.compositing, RecordingHUDWindow::showsPanelOn(QGuiApplication::platformName()));
    // Combines the permission status, the keyboard-access group and the hotkey choice. The tray
    // icon, status window and delegate all share it.
    m_keyboardAccess = std::make_unique<KeyboardAccessStatus>(KeyboardAccessStatus::Dependencies {
        m_permissions.get(), m_platform.keyboardAccessGroup, m_hotkeyPreference.get(), m_platform.keyboardKeys });
    m_trayIcon = std::make_unique<MenuBarLabel>(MenuBarLabel::Dependencies { m_orchestrator.get(), m_scheduler.get(),
        savedToHistory, m_platform.trayAvailable, m_keyboardAccess.get(), m_platform.trayIconGeometry });
    StatusWindowActions actions;
    // Looks the updater up at click time. A click before the deferred start does nothing.
    actions.checkForUpdates = []() {
        if (UpdaterService *updater = AppDelegate::sharedUpdaterService)
            updater->checkForUpdates();
    };
    // m_windows is only created after buildWindows returns. These lambdas dereference it at click
    // time, when it exists.
    actions.presentSettings = [this]() { m_windows->presentSettings(); };
    actions.quit = [this]() { m_delegate->quit(); };
    m_statusWindow = std::make_unique<StatusWindow>(
        MenuBarView::Dependencies { m_orchestrator.get(), m_history.get(), m_levelMeter.get(), m_platform.pasteboard,
            m_scheduler.get(), &clock, &AppServices::systemLog(), actions, m_keyboardAccess.get() },
        *m_platform.screens, m_platform.windowFrames);
    // Links the status window to the tray icon it presents from.
    m_statusWindow->attachTray(m_trayIcon.get());

    TrayMenu::Actions menuActions;
    menuActions.openStatusWindow = [this]() { m_statusWindow->present(); };
    menuActions.copyLastTranscription = [this]() { m_delegate->copyLastTranscription(); };
    menuActions.presentSettings = [this]() { m_windows->presentSettings(); };
    menuActions.quit = [this]() { m_delegate->quit(); };
    // m_trayMenu owns the menu. The icon is only given the pointer through setContextMenu.
    m_trayMenu = std::make_unique<TrayMenu>(std::move(menuActions));
    m_trayIcon->setContextMenu(m_trayMenu->menu());
}

} // namespace quorvane

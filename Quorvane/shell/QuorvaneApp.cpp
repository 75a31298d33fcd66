#include "Quorvane/shell/QuorvaneApp.h"

#include "Quorvane/diagnostics/Analytics.h"
#include "Quorvane/diagnostics/AnalyticsProject.h"
#include "Quorvane/diagnostics/AnalyticsService.h"
#include "Quorvane/diagnostics/AppServices.h"
#include "Quorvane/diagnostics/Constants.h"
#include "Quorvane/diagnostics/DiagnosticLogBuffer.h"
#include "Quorvane/diagnostics/DiagnosticUploader.h"
#include "Quorvane/diagnostics/Log.h"
#include "Quorvane/dictation/AudioCaptureService.h"
#include "Quorvane/dictation/AudioLevelMeter.h"
#include "Quorvane/dictation/ClipboardPasteboard.h"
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
#include "Quorvane/shell/HistorySinkAdapter.h"
#include "Quorvane/shell/MenuBarLabel.h"
#include "Quorvane/shell/RecordingHUDWindow.h"
#include "Quorvane/shell/StatusWindow.h"
#include "TrelvoAccount/client/TrelvoInstallMetrics.h"
#include "TrelvoAccount/telemetry/ErrorFirehoseClient.h"
#include "TrelvoAccount/telemetry/ErrorTelemetryConsent.h"
#include "TrelvoAccount/telemetry/GeoProbeClient.h"
#include "platform/linux/CurlHttpTransport.h"
#include "platform/linux/DesktopMicrophoneAuthorization.h"
#include "platform/linux/DesktopSettingsOpener.h"
#include "platform/linux/EvdevInputMonitoringAccess.h"
#include "platform/linux/EvdevKeyEventSource.h"
#include "platform/linux/GuiAppActivation.h"
#include "platform/linux/HttpAnalyticsClient.h"
#include "platform/linux/ProcessAppRelauncher.h"
#include "platform/linux/QtAudioInput.h"
#include "platform/linux/QtNetworkPathMonitor.h"
#include "platform/linux/QtScheduler.h"
#include "platform/linux/QtScreens.h"
#include "platform/linux/SteadyUptimeClock.h"
#include "platform/linux/UntrustedAccessibility.h"
#include "platform/linux/XdgAutostartLoginItem.h"

#include <QCoreApplication>
#include <QOperatingSystemVersion>
#include <QSysInfo>

namespace quorvane {

/// The Linux backends of the desktop facilities the dictation services use.
struct LinuxPlatform {
    platform::EvdevKeyEventSource keyEvents;
    platform::EvdevInputMonitoringAccess inputMonitoring{keyEvents};
    platform::QtAudioInput audioInput;
    platform::DesktopMicrophoneAuthorization microphone;
    platform::UntrustedAccessibility accessibility;
    platform::DesktopSettingsOpener settingsOpener;
    platform::ProcessAppRelauncher relauncher;
    platform::GuiAppActivation activation;
    platform::SteadyUptimeClock uptime;
    platform::XdgAutostartLoginItem loginItem;
};

namespace {

// The cloud API's authorisation headers of the signed-in session. Until accounts are wired in
// there is no session, so no request carries credentials and the cloud calls skip themselves.
AuthorizationHeaders noSession()
{
    return {};
}

} // namespace

QuorvaneApp::QuorvaneApp(QObject *parent)
    : QObject(parent)
    , m_endpoints(platform::ServiceEndpoints::fromEnvironment())
    , m_scheduler(std::make_unique<platform::QtScheduler>())
    , m_network(std::make_shared<platform::CurlHttpTransport>())
    , m_installMetrics(std::make_unique<trelvo::TrelvoInstallMetrics>(QStringLiteral("quorvane")))
{
    auto &defaults = AppServices::defaults();
    auto &clock = AppServices::clock();

    startTelemetry();

    m_reachability = std::make_unique<NetworkReachabilityService>(std::make_unique<platform::QtNetworkPathMonitor>());
    m_vocabulary = std::make_unique<VocabularyStore>();
    m_history = std::make_unique<TranscriptHistory>(defaults, clock);

    m_platform = std::make_unique<LinuxPlatform>();
    m_levelMeter = std::make_unique<AudioLevelMeter>();
    m_permissions = std::make_unique<PermissionsService>(PermissionsService::Dependencies{
        &m_platform->microphone,
        &m_platform->inputMonitoring,
        &m_platform->accessibility,
        &m_platform->settingsOpener,
        &m_platform->relauncher,
        &m_platform->activation,
        &defaults,
        m_scheduler.get(),
    });
    m_hotkeyPreference = std::make_unique<HotkeyPreference>(defaults);
    m_capture = std::make_unique<AudioCaptureService>(
        *m_levelMeter, m_platform->audioInput, m_platform->microphone, m_platform->uptime);
    m_keyMonitor = std::make_unique<GlobeKeyMonitor>(m_platform->keyEvents);
    m_keyMonitor->setHotkey(m_hotkeyPreference->choice());
    connect(m_hotkeyPreference.get(), &HotkeyPreference::choiceChanged, this, [this](HotkeyChoice choice) {
        m_keyMonitor->setHotkey(choice);
        if (m_keyMonitor->isStarted()) {
            m_keyMonitor->stop();
            try {
                m_keyMonitor->start();
            } catch (const std::exception &error) {
                Log::warn(QStringLiteral("dictation"),
                          QStringLiteral("hotkey: restart failed: %1").arg(QString::fromUtf8(error.what())));
            }
        }
    });

    m_transcription = std::make_unique<TranscriptionService>(m_network.get(), &noSession);

    auto uploaderDeps = DiagnosticUploader::Dependencies::standard(m_network.get());
    uploaderDeps.sessionToken = []() -> std::optional<QString> { return std::nullopt; };
    uploaderDeps.micPermission = [this]() { return PermissionsService::statusName(m_permissions->microphone()); };
    uploaderDeps.historyCount = [this]() -> std::optional<qint64> { return m_history->items().size(); };
    m_diagnostics = std::make_unique<DiagnosticUploader>(uploaderDeps);
    DiagnosticUploader::setShared(m_diagnostics.get());

    m_pasteboard = std::make_unique<ClipboardPasteboard>();
    m_captureAdapter = std::make_unique<DictationCaptureAdapter>(*m_capture);
    m_keyMonitorAdapter = std::make_unique<DictationKeyMonitorAdapter>(*m_keyMonitor);
    m_reachabilityAdapter = std::make_unique<DictationReachabilityAdapter>(*m_reachability);
    m_transcriptionAdapter = std::make_unique<TranscriptionAdapter>(*m_transcription);
    m_historySink = std::make_unique<HistorySinkAdapter>(*m_history);
    m_orchestrator = std::make_unique<DictationOrchestrator>(DictationOrchestrator::Dependencies{
        m_captureAdapter.get(),
        m_keyMonitorAdapter.get(),
        m_transcriptionAdapter.get(),
        m_vocabulary.get(),
        m_historySink.get(),
        m_reachabilityAdapter.get(),
        m_diagnostics.get(),
        m_pasteboard.get(),
        &clock,
        m_scheduler.get(),
        {},
    });

    m_sync = std::make_unique<DictationSyncService>(DictationSyncService::Dependencies{
        m_history.get(), &noSession, m_network.get(), &defaults, &clock, m_endpoints.productApi, {}});
    m_orchestrator->setSync(m_sync.get());

    m_launchAtLogin = std::make_unique<LaunchAtLoginService>(
        m_platform->loginItem, defaults, []() { return QCoreApplication::applicationFilePath(); });
    m_launchAtLogin->reconcileOnLaunch();

    buildWindows();

    // Fetch what other devices synchronised; skipped quietly while signed out.
    QMetaObject::invokeMethod(
        this, [sync = m_sync.get()]() { (void)sync->fetchAll(); }, Qt::QueuedConnection);
}

QuorvaneApp::~QuorvaneApp()
{
    Log::setReporterSink({});
    Analytics::setShared(nullptr);
    DiagnosticUploader::setShared(nullptr);
    trelvo::ErrorFirehoseClient::setShared(nullptr);
}

void QuorvaneApp::startTelemetry()
{
    auto &defaults = AppServices::defaults();
    auto &clock = AppServices::clock();
    const QString appVersion = Constants::Identity::appVersion();
    const QString installID = m_installMetrics->installID();

    m_errorConsent = std::make_unique<trelvo::ErrorTelemetryConsent>(defaults);
    m_errorReporter = std::make_unique<trelvo::ErrorFirehoseClient>(
        clock, *m_scheduler, *m_errorConsent);
    m_errorReporter->configure(QStringLiteral("quorvane"), QStringLiteral("mac"), appVersion,
                               trelvo::ErrorFirehoseClient::runningOsVersion(), installID, m_endpoints.identity,
                               m_network.get());
    m_errorReporter->start();
    trelvo::ErrorFirehoseClient::setShared(m_errorReporter.get());
    Log::setReporterSink([reporter = m_errorReporter.get()](trelvo::TrelvoLogLevel level, const QString &event,
                                                            const QMap<QString, QString> &fields) {
        reporter->observeFromFacade(level, event, fields);
    });
    m_geoProbe = std::make_unique<trelvo::GeoProbeClient>(defaults);
    (void)m_geoProbe->probe(m_network.get(), m_endpoints.identity);

    m_analyticsClient = std::make_unique<platform::HttpAnalyticsClient>(*m_network, *m_scheduler, clock);
    AnalyticsService::InstallMetrics metrics;
    metrics.installID = [this]() { return m_installMetrics->installID(); };
    metrics.shouldFireFirstOpen = [this]() { return m_installMetrics->shouldFireFirstOpen(); };
    metrics.markFirstOpenFired = [this]() { return m_installMetrics->markFirstOpenFired(); };
    m_analytics = std::make_unique<AnalyticsService>(AnalyticsService::Dependencies{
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
    Analytics::setShared(m_analytics.get());
    Analytics::setup();
    Analytics::track(QStringLiteral("app_relaunched"));
    Analytics::emitAppFirstOpenedIfNeeded();
}

// The recording HUD, the tray icon and the status window over the dictation services. Settings
// and update checks reach the status window through its actions once those services exist.
void QuorvaneApp::buildWindows()
{
    auto &clock = AppServices::clock();
    auto savedToHistory = [history = m_history.get()]() { return history->isSavingEnabled(); };
    m_screens = std::make_unique<platform::QtScreens>();
    m_hud = std::make_unique<RecordingHUDWindow>(
        RecordingHUDView::Dependencies{m_orchestrator.get(), m_levelMeter.get(), m_scheduler.get(), &clock,
                                       savedToHistory},
        *m_screens);
    m_trayIcon = std::make_unique<MenuBarLabel>(
        MenuBarLabel::Dependencies{m_orchestrator.get(), m_scheduler.get(), savedToHistory, {}});
    m_statusWindow = std::make_unique<StatusWindow>(
        MenuBarView::Dependencies{m_orchestrator.get(), m_history.get(), m_levelMeter.get(), m_pasteboard.get(),
                                  m_scheduler.get(), &clock, &AppServices::systemLog(), {}},
        *m_screens);
    m_statusWindow->attachTray(m_trayIcon.get());
}

void QuorvaneApp::launch(bool background)
{
    m_hud->installIfNeeded();
    m_trayIcon->show();
    if (!background)
        m_statusWindow->presentIfNoTray();

    m_permissions->refresh();
    if (m_permissions->inputMonitoring() != PermissionsService::Status::granted) {
        // The hold-to-talk key is read from the keyboards' input devices.
        Log::warn(QStringLiteral("launch"),
                  QStringLiteral("launch: no keyboard can be read under /dev/input (%1); the hold-to-talk key needs "
                                 "read access, usually through the \"input\" group")
                      .arg(PermissionsService::statusName(m_permissions->inputMonitoring())));
    }
    const DictationResult<> started = m_orchestrator->start();
    if (started)
        return;
    Log::warn(QStringLiteral("launch"), QStringLiteral("launch: dictation not armed: %1").arg(started.error().description));
    if (!background)
        m_orchestrator->reportStartFailure(started.error().description);
}

} // namespace quorvane

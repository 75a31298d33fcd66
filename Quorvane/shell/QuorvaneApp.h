#pragma once

#include "Quorvane/shell/AppPlatform.h"
#include "Quorvane/shell/AppWindows.h"
#include "Quorvane/shell/LaunchContext.h"
#include "platform/ServiceEndpoints.h"

#include <QObject>

#include <memory>

namespace trelvo {
class ErrorFirehoseClient;
class ErrorTelemetryConsent;
class GeoProbeClient;
class TrelvoInstallMetrics;
} // namespace trelvo

namespace quorvane {

namespace platform {
class HttpAnalyticsClient;
class HttpTransport;
class QtScheduler;
class SingleInstance;
} // namespace platform

class AnalyticsService;
class AppDelegate;
class AudioCaptureService;
class AudioLevelMeter;
class DeferredPathMonitor;
class DiagnosticUploader;
class DictationCaptureAdapter;
class DictationKeyMonitorAdapter;
class DictationOrchestrator;
class DictationReachabilityAdapter;
class DictationSyncService;
class GlobeKeyMonitor;
class HistorySinkAdapter;
class HotkeyPreference;
class KeyboardAccessStatus;
class LaunchAtLoginService;
class MenuBarLabel;
class NetworkReachabilityService;
class AccountLaunchAccess;
class PermissionsService;
class SignupConsentService;
class RecordingHUDWindow;
class StatusWindow;
class TranscriptHistory;
class TrelvoAccountBridge;
class TranscriptionAdapter;
class TranscriptionService;
class TrayMenu;
class UpdatePromptDialogs;
class UpdaterService;
class UpdaterServiceControls;
class VocabularyStore;

/// The composition root: builds every long-lived service once, on the main thread, owns them for
/// the life of the process and publishes them through the delegate's shared references.
///
/// Start-up comes in two parts so that dictation is armed as early as possible. The constructor
/// builds what the first dictation needs (stores, permissions, key monitor, capture, transcription,
/// orchestrator, sync, delegate). Once the event loop runs, `applicationDidFinishLaunching` runs
/// the launch sequence (which arms dictation) and then, on the next turn, starts the rest: error
/// reporting and the region probe, analytics ("app_relaunched"), the restore of the signed-in
/// session, network monitoring, the update service and the launch-at-login check.
class QuorvaneApp : public QObject
{
    Q_OBJECT
public:
    /// Runs over `platform` (`AppPlatform::desktop()` in the app). `instance` delivers what later
    /// starts hand over; may be null.
    QuorvaneApp(
        AppPlatform platform, platform::SingleInstance *instance, LaunchContext context, QObject *parent = nullptr);
    ~QuorvaneApp() override;

    /// The launch sequence; call once from the running event loop.
    void applicationDidFinishLaunching();

    [[nodiscard]] DictationOrchestrator &orchestrator() { return *m_orchestrator; }
    [[nodiscard]] TranscriptHistory &history() { return *m_history; }
    [[nodiscard]] VocabularyStore &vocabulary() { return *m_vocabulary; }
    [[nodiscard]] AppDelegate &delegate() { return *m_delegate; }
    [[nodiscard]] TrelvoAccountBridge &accountBridge() { return *m_accountBridge; }
    [[nodiscard]] HotkeyPreference &hotkeyPreference() { return *m_hotkeyPreference; }
    [[nodiscard]] DictationSyncService &syncService() { return *m_sync; }
    [[nodiscard]] AppWindows &windows() { return *m_windows; }
    [[nodiscard]] TrayMenu &trayMenu() { return *m_trayMenu; }
    /// The tray icon and the status window.
    [[nodiscard]] MenuBarLabel &trayIcon() { return *m_trayIcon; }
    [[nodiscard]] StatusWindow &statusWindow() { return *m_statusWindow; }

Q_SIGNALS:
    /// Every service is built and running (after the launch sequence and the deferred start).
    void servicesStarted();

private:
    void startDeferredServices();
    void startTelemetry();
    void buildWindows();
    void publishSharedReferences();
    [[nodiscard]] AppWindows::Dependencies windowsDependencies();

    AppPlatform m_platform;
    LaunchContext m_context;
    platform::ServiceEndpoints m_endpoints;
    std::unique_ptr<platform::QtScheduler> m_scheduler;
    /// The one HTTP layer of every client; declared before them so it goes after them.
    std::shared_ptr<platform::HttpTransport> m_network;
    std::unique_ptr<trelvo::TrelvoInstallMetrics> m_installMetrics;

    std::unique_ptr<trelvo::ErrorTelemetryConsent> m_errorConsent;
    std::unique_ptr<trelvo::ErrorFirehoseClient> m_errorReporter;
    std::unique_ptr<trelvo::GeoProbeClient> m_geoProbe;
    std::unique_ptr<platform::HttpAnalyticsClient> m_analyticsClient;
    std::unique_ptr<AnalyticsService> m_analytics;

    DeferredPathMonitor *m_pathMonitor = nullptr; // owned by m_reachability
    std::unique_ptr<NetworkReachabilityService> m_reachability;
    std::unique_ptr<VocabularyStore> m_vocabulary;
    std::unique_ptr<TranscriptHistory> m_history;

    std::unique_ptr<AudioLevelMeter> m_levelMeter;
    std::unique_ptr<PermissionsService> m_permissions;
    std::unique_ptr<HotkeyPreference> m_hotkeyPreference;
    std::unique_ptr<AudioCaptureService> m_capture;
    std::unique_ptr<GlobeKeyMonitor> m_keyMonitor;

    std::unique_ptr<TranscriptionService> m_transcription;
    std::unique_ptr<DiagnosticUploader> m_diagnostics;
    std::unique_ptr<DictationCaptureAdapter> m_captureAdapter;
    std::unique_ptr<DictationKeyMonitorAdapter> m_keyMonitorAdapter;
    std::unique_ptr<DictationReachabilityAdapter> m_reachabilityAdapter;
    std::unique_ptr<TranscriptionAdapter> m_transcriptionAdapter;
    std::unique_ptr<HistorySinkAdapter> m_historySink;
    std::unique_ptr<DictationOrchestrator> m_orchestrator;
    std::unique_ptr<DictationSyncService> m_sync;
    std::unique_ptr<TrelvoAccountBridge> m_accountBridge;
    std::unique_ptr<SignupConsentService> m_signupConsent;
    std::unique_ptr<LaunchAtLoginService> m_launchAtLogin;

    std::unique_ptr<RecordingHUDWindow> m_hud;
    std::unique_ptr<KeyboardAccessStatus> m_keyboardAccess;
    std::unique_ptr<TrayMenu> m_trayMenu; // outlives the icon that shows it
    std::unique_ptr<MenuBarLabel> m_trayIcon;
    std::unique_ptr<StatusWindow> m_statusWindow;

    std::unique_ptr<UpdatePromptDialogs> m_updatePrompt;
    std::unique_ptr<UpdaterService> m_updater;
    std::unique_ptr<UpdaterServiceControls> m_updateControls;
    std::unique_ptr<AppWindows> m_windows;
    std::unique_ptr<AccountLaunchAccess> m_account;
    std::unique_ptr<AppDelegate> m_delegate;
};

} // namespace quorvane

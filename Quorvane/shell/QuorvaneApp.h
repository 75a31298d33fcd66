#pragma once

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
class QtScreens;
} // namespace platform

class AnalyticsService;
class AudioCaptureService;
class AudioLevelMeter;
class ClipboardPasteboard;
class DiagnosticUploader;
class DictationCaptureAdapter;
class DictationKeyMonitorAdapter;
class DictationOrchestrator;
class DictationReachabilityAdapter;
class DictationSyncService;
class GlobeKeyMonitor;
class HistorySinkAdapter;
class HotkeyPreference;
class LaunchAtLoginService;
class MenuBarLabel;
class NetworkReachabilityService;
class PermissionsService;
class RecordingHUDWindow;
class StatusWindow;
struct LinuxPlatform;
class TranscriptHistory;
class TranscriptionAdapter;
class TranscriptionService;
class VocabularyStore;

/// The application value: builds every long-lived service once, on the main thread, in the order
/// their dependencies need, and owns them for the life of the process.
class QuorvaneApp : public QObject
{
    Q_OBJECT
public:
    explicit QuorvaneApp(QObject *parent = nullptr);
    ~QuorvaneApp() override;

    /// Arms dictation (starts the key monitor). A monitor that cannot start leaves the
    /// orchestrator in its failed state with the reason; `background` launches log it only.
    void launch(bool background);

    [[nodiscard]] DictationOrchestrator &orchestrator() { return *m_orchestrator; }
    [[nodiscard]] TranscriptHistory &history() { return *m_history; }
    [[nodiscard]] VocabularyStore &vocabulary() { return *m_vocabulary; }
    /// The tray icon (give it its context menu) and the status window (open it on a reopen).
    [[nodiscard]] MenuBarLabel &trayIcon() { return *m_trayIcon; }
    [[nodiscard]] StatusWindow &statusWindow() { return *m_statusWindow; }

private:
    void startTelemetry();
    void buildWindows();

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

    std::unique_ptr<NetworkReachabilityService> m_reachability;
    std::unique_ptr<VocabularyStore> m_vocabulary;
    std::unique_ptr<TranscriptHistory> m_history;

    // Declared first among the dictation members: the services below keep references into it.
    std::unique_ptr<LinuxPlatform> m_platform;
    std::unique_ptr<AudioLevelMeter> m_levelMeter;
    std::unique_ptr<PermissionsService> m_permissions;
    std::unique_ptr<HotkeyPreference> m_hotkeyPreference;
    std::unique_ptr<AudioCaptureService> m_capture;
    std::unique_ptr<GlobeKeyMonitor> m_keyMonitor;

    std::unique_ptr<TranscriptionService> m_transcription;
    std::unique_ptr<DiagnosticUploader> m_diagnostics;
    std::unique_ptr<ClipboardPasteboard> m_pasteboard;
    std::unique_ptr<DictationCaptureAdapter> m_captureAdapter;
    std::unique_ptr<DictationKeyMonitorAdapter> m_keyMonitorAdapter;
    std::unique_ptr<DictationReachabilityAdapter> m_reachabilityAdapter;
    std::unique_ptr<TranscriptionAdapter> m_transcriptionAdapter;
    std::unique_ptr<HistorySinkAdapter> m_historySink;
    std::unique_ptr<DictationOrchestrator> m_orchestrator;
    std::unique_ptr<DictationSyncService> m_sync;
    std::unique_ptr<LaunchAtLoginService> m_launchAtLogin;

    std::unique_ptr<platform::QtScreens> m_screens;
    std::unique_ptr<RecordingHUDWindow> m_hud;
    std::unique_ptr<MenuBarLabel> m_trayIcon;
    std::unique_ptr<StatusWindow> m_statusWindow;
};

} // namespace quorvane

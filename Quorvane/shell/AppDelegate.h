#pragma once

#include "Quorvane/dictation/HotkeyChoice.h"
#include "Quorvane/onboarding/LoginFirstFlowModel.h"
#include "Quorvane/shell/ActivationPolicyController.h"
#include "Quorvane/shell/LaunchContext.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <utility>

namespace quorvane {

namespace platform {
class ActivationPolicy;
class AppActivation;
class Clock;
class Defaults;
class Scheduler;
class SingleInstance;
class SystemLog;
struct InstanceRequest;
} // namespace platform

class Alerts;
class DictationOrchestrator;
class DictationSyncService;
class GlobeKeyMonitor;
class HotkeyPreference;
class KeyboardAccessStatus;
class LaunchAccount;
class LaunchAtLoginService;
class LaunchWindows;
class Pasteboard;
class PermissionsService;
class RecordingHUDWindow;
class TranscriptHistory;
class UpdaterService;
class VocabularyStore;

/// Where an interactive launch (or a reopen) goes: straight to dictation or the remaining
/// onboarding steps, or to the onboarding window's sign-in step.
enum class LaunchRoute { app, signIn };

/// The application's launch sequence and its answers to the desktop: single instance, the headless
/// and interactive launch routes, arming dictation, activation, incoming "quorvane:" URLs, reopen,
/// the tray menu's copy action and quit. One instance, main thread only.
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    struct Dependencies {
        platform::Defaults *defaults = nullptr;
        platform::Scheduler *scheduler = nullptr;
        const platform::Clock *clock = nullptr;
        platform::ActivationPolicy *activationPolicy = nullptr;
        /// Announces activations; may be null.
        platform::AppActivation *activation = nullptr;
        platform::SystemLog *systemLog = nullptr;
        /// The single-instance check; null skips it.
        platform::SingleInstance *singleInstance = nullptr;
        Alerts *alerts = nullptr;
        LaunchWindows *windows = nullptr;
        LaunchAccount *account = nullptr;
        Pasteboard *pasteboard = nullptr;
        LaunchContext context;
        std::function<void()> installCrashCapture;
        std::function<void()> installMenuSanitizer;
        /// Builds the recording HUD's panel.
        std::function<void()> installHud;
        /// The running application's path, for the translocation check.
        std::function<QString()> bundlePath;
        std::function<void(const QString &path)> revealInFileManager;
        /// Ends the application through the event loop.
        std::function<void()> terminate;
        /// Whether an ordinary window is shown; the application's widgets when empty.
        std::function<bool()> hasOrdinaryWindow;
        /// What keeps the dictation key from working, for the words of a failed start; may be null.
        KeyboardAccessStatus *keyboardAccess = nullptr;
    };

    static inline const QString hasCompletedOnboardingKey = QStringLiteral("hasCompletedOnboarding");
    static inline const QString &hasCompletedRecordDemoKey = LoginFirstFlowModel::hasCompletedRecordDemoKey;
    static inline const QString relaunchPendingKey = QStringLiteral("quorvane.permission.relaunchPending");
    static inline const QString translocationWarningShownKey = QStringLiteral("quorvane.appTranslocationWarningShown");
    static inline const QString restartFailedMessage
        = QStringLiteral("GlobeKeyMonitor.restartIfNeeded: event-tap restart failed \u2014 dictation will not trigger");

    // The services the windows and the delegate reach, filled by the composition root. They are
    // guarded: a service that is gone reads as absent, and a step that needs it is skipped.
    static inline QPointer<DictationOrchestrator> sharedOrchestrator;
    static inline QPointer<RecordingHUDWindow> sharedHUDWindow;
    static inline QPointer<PermissionsService> sharedPermissionsService;
    static inline QPointer<GlobeKeyMonitor> sharedHotkeyMonitor;
    static inline QPointer<HotkeyPreference> sharedHotkeyPreference;
    static inline QPointer<UpdaterService> sharedUpdaterService;
    static inline QPointer<VocabularyStore> sharedVocabularyStore;
    static inline QPointer<TranscriptHistory> sharedTranscriptHistory;
    static inline QPointer<DictationSyncService> sharedSyncService;
    static inline QPointer<LaunchAtLoginService> sharedLaunchAtLoginService;

    explicit AppDelegate(Dependencies deps, QObject *parent = nullptr);
    ~AppDelegate() override;

    /// The running delegate once the launch sequence published it.
    [[nodiscard]] static AppDelegate *shared() { return s_shared; }

    /// The launch sequence; runs once, from the running event loop.
    void applicationDidFinishLaunching();
    /// A login-item or "--background" launch.
    [[nodiscard]] bool wasLaunchedHeadless() const;

    /// Arms dictation. A failure sets the orchestrator's failed state, or with `presentAlert`
    /// explains itself in an alert 0.6 s later.
    void startOrchestratorIfPossible(bool presentAlert);
    /// The failed start's line while only a restart is missing: it names the chosen key while a
    /// keyboard reports it.
    [[nodiscard]] QString relaunchMessage() const;
    /// The one-time warning about running from a temporary copy.
    void checkAppTranslocation();
    [[nodiscard]] QCoro::Task<LaunchRoute> evaluateLaunchRoute();
    /// The microphone or keyboard access is missing (Accessibility is not required).
    [[nodiscard]] bool requiredPermissionsMissing();
    void appDidBecomeActive();
    static void rearmGlobeMonitorIfNeeded();
    static void syncGlobeTakeover();
    /// Stops and starts a running key monitor so it picks up its new settings; a failure is
    /// logged and leaves it stopped.
    static void restartIfNeeded(GlobeKeyMonitor &monitor);

    /// URLs the application was opened with, in order.
    void openUrls(const QList<QUrl> &urls);
    /// Hands a sign-in redirect to the waiting browser sign-in and, when it was taken, brings
    /// the application forward with `activationToken` (the desktop's token that came with the
    /// redirect, if any). True when the redirect was taken.
    bool handleAuthURL(const QUrl &url, const QString &activationToken = {});
    /// The application was started again while running.
    void handleReopen();
    /// What a second start handed over: its activation token, its URLs, a reopen.
    void handleInstanceRequest(const platform::InstanceRequest &request);
    /// Puts the newest transcript, untrimmed, on the clipboard.
    void copyLastTranscription();
    void quit();

    [[nodiscard]] ActivationPolicyController &activationPolicyController() { return m_activationPolicyController; }

private:
    /// The chosen key and whether an attached keyboard reports it.
    [[nodiscard]] std::pair<HotkeyChoice, bool> dictationKey() const;
    QCoro::Task<> interactiveLaunch();
    QCoro::Task<> routeReopen();
    void settingsLog(const QString &text);
    void observeActivation();

    static inline QPointer<AppDelegate> s_shared;

    Dependencies m_deps;
    ActivationPolicyController m_activationPolicyController;
    bool m_launched = false;
};

} // namespace quorvane

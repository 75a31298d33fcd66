#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>

class QWidget;

namespace quorvane {

namespace platform {
class BundleInfo;
class Clock;
class Defaults;
class KeyboardKeys;
class Scheduler;
class SystemLog;
class UrlOpener;
} // namespace platform

class AccountSessionService;
class DictationOrchestrator;
class DictationSyncService;
class HotkeyPreference;
class LaunchAtLoginService;
class Pasteboard;
class PermissionsService;
class TranscriptHistory;
class UpdateControls;
class VocabularyStore;

/// What every Settings pane may use: the application's shared services, the desktop seams and the
/// few actions that belong to the window host. Nothing here is owned; everything outlives the
/// Settings window. Main thread only.
struct SettingsServices {
    DictationOrchestrator *orchestrator = nullptr;
    /// The update checks; absent while the update service is not running yet.
    UpdateControls *updates = nullptr;
    VocabularyStore *vocabulary = nullptr;
    TranscriptHistory *history = nullptr;
    PermissionsService *permissions = nullptr;
    HotkeyPreference *hotkeyPreference = nullptr;
    DictationSyncService *sync = nullptr;
    LaunchAtLoginService *launchAtLogin = nullptr;
    /// The account session service; the pane treats its absence like a missing session.
    AccountSessionService *session = nullptr;
    /// Replaces the signed-in test of `hasSession` (tests of panes that only read it).
    std::function<bool()> isSignedIn;
    /// Whether a session exists now: the session service's bridge has a current session.
    /// Evaluated afresh at each call.
    [[nodiscard]] bool hasSession() const;

    /// The one settings object of the process: every pane reads and writes through it and follows
    /// its change notifications, so a change made anywhere is seen everywhere.
    platform::Defaults *defaults = nullptr;
    const platform::BundleInfo *bundle = nullptr;
    platform::UrlOpener *urlOpener = nullptr;
    const platform::Clock *clock = nullptr;
    platform::Scheduler *scheduler = nullptr;
    platform::SystemLog *systemLog = nullptr;
    platform::KeyboardKeys *keyboardKeys = nullptr;
    Pasteboard *pasteboard = nullptr;
    /// The maker's web site (legal, support and account pages).
    QUrl website;
    /// The page at `path` of the web site ("/terms/quorvane", "/privacy#error-reports").
    [[nodiscard]] QUrl page(const QString &path) const;

    /// Records a product-analytics event; the product analytics when empty.
    std::function<void(const QString &event, const QVariantMap &properties)> track;
    /// Stores the analytics opt-out and stops or restarts analytics; the product analytics when empty.
    std::function<void(bool optedOut)> setAnalyticsOptedOut;
    /// Sends a diagnostic report on the user's request and returns its short code; the
    /// application's uploader when empty.
    std::function<QCoro::Task<QString>()> sendDiagnosticReport;
    /// Shows the application in the file manager (the launch-at-login warning's button).
    std::function<void()> revealApplication;

    /// The window host's actions; an empty one is not available (the control then does nothing).
    std::function<void()> presentSignInStep;
    std::function<void()> resetAndShowOnboarding;

    /// Builds the session-restored notice laid over every pane; none when empty.
    std::function<QWidget *(QWidget *parent)> makeSessionRestoredToast;
};

} // namespace quorvane

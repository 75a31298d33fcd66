#pragma once

#include <QLocale>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace quorvane {

namespace platform {
class Defaults;
class KeyboardKeys;
class Scheduler;
class UrlOpener;
} // namespace platform

class AccountSessionService;
class DictationOrchestrator;
class HotkeyPreference;
class LaunchAtLoginService;
class NetworkReachabilityService;
class Pasteboard;
class PermissionsService;
class SignupConsentService;
class TrelvoAccountBridge;

/// What the onboarding steps use: the application's shared services, the desktop seams and a few
/// hooks. Nothing here is owned; everything outlives the onboarding window. Main thread only.
struct OnboardingServices {
    /// The account library (native Apple sign-in, the new-account answer, consent requests).
    QPointer<TrelvoAccountBridge> bridge;
    /// The browser sign-in, and the bridge through which a pending sign-in is cancelled.
    AccountSessionService *session = nullptr;
    PermissionsService *permissions = nullptr;
    DictationOrchestrator *orchestrator = nullptr;
    HotkeyPreference *hotkeyPreference = nullptr;
    /// Which keys the attached keyboards send; when absent every key counts as sent.
    const platform::KeyboardKeys *keyboardKeys = nullptr;
    LaunchAtLoginService *launchAtLogin = nullptr;
    /// Where "Copy Command" puts the command that grants keyboard access; no such button when absent.
    Pasteboard *pasteboard = nullptr;
    /// Whether the network is usable, read when the sign-in step draws; online when absent.
    NetworkReachabilityService *reachability = nullptr;
    /// Records the consents of a new Apple account; the consent step only continues when absent.
    SignupConsentService *consent = nullptr;
    platform::Defaults *defaults = nullptr;
    /// Times the practice step's pause before it finishes.
    platform::Scheduler *scheduler = nullptr;
    /// Opens the legal pages; the desktop's browser when absent.
    platform::UrlOpener *links = nullptr;
    /// The maker's web site, which serves "/terms/quorvane" and "/privacy/quorvane".
    QUrl website;

    /// Arms dictation before the practice step; the running application delegate when empty.
    std::function<void(bool presentAlert)> startOrchestrator;
    /// Records a product-analytics event; the product analytics when empty.
    std::function<void(const QString &event, const QVariantMap &properties)> track;
    /// The group whose members may read the keyboards, when this user lacks that access and
    /// joining the group would grant it; none otherwise (or when empty).
    std::function<std::optional<QString>()> keyboardAccessGroup;
    /// The locale whose region decides the marketing box's first state; `QLocale()` when empty.
    std::function<QLocale()> locale;
    /// Shows the application in the file manager; the button is hidden when empty.
    std::function<void()> revealApplication;

    void trackEvent(const QString &event, const QVariantMap &properties = {}) const;
    [[nodiscard]] bool isOnline() const;
    [[nodiscard]] QLocale currentLocale() const;
    /// The page at `path` of the web site.
    [[nodiscard]] QUrl page(const QString &path) const;
};

} // namespace quorvane

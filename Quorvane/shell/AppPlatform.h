#pragma once

#include "Quorvane/account/TrelvoAccountBridge.h"
#include "platform/ServiceEndpoints.h"

#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quorvane {

namespace platform {
class AccessibilityTrust;
class ActivationPolicy;
class AppActivation;
class AppRelauncher;
class AudioInput;
class DesktopCompositing;
class InputMonitoringAccess;
class KeyEventSource;
class KeyboardKeys;
class LoginItem;
class MicrophoneAuthorization;
class Screens;
class SystemSettingsOpener;
class UptimeClock;
class UrlOpener;
class WindowFrames;
} // namespace platform

class Alerts;
class Pasteboard;

/// What the application runs over: the desktop's facilities under its services and the addresses
/// of the maker's services. The app runs over `desktop()`; a test of the whole app passes fakes.
/// Every pointer, unless said otherwise, must be set and outlive the app.
struct AppPlatform {
    platform::KeyEventSource *keyEvents = nullptr;
    platform::KeyboardKeys *keyboardKeys = nullptr;
    /// The group that may read the keyboards, when only a group may.
    std::function<std::optional<QString>()> keyboardAccessGroup;
    platform::InputMonitoringAccess *inputMonitoring = nullptr;
    platform::AudioInput *audioInput = nullptr;
    platform::MicrophoneAuthorization *microphone = nullptr;
    platform::AccessibilityTrust *accessibility = nullptr;
    platform::SystemSettingsOpener *settingsOpener = nullptr;
    platform::AppRelauncher *relauncher = nullptr;
    platform::AppActivation *activation = nullptr;
    platform::ActivationPolicy *activationPolicy = nullptr;
    platform::UptimeClock *uptime = nullptr;
    platform::LoginItem *loginItem = nullptr;
    /// Web pages and the browser sign-in.
    platform::UrlOpener *urlOpener = nullptr;
    platform::Screens *screens = nullptr;
    platform::DesktopCompositing *compositing = nullptr;
    /// The window manager's frames around ordinary windows; null: what the toolkit knows of them.
    platform::WindowFrames *windowFrames = nullptr;
    Pasteboard *pasteboard = nullptr;
    Alerts *alerts = nullptr;
    /// The secret store, one store per service name.
    TrelvoAccountBridge::Keychain keychain;
    platform::ServiceEndpoints endpoints;
    /// Whether the desktop shows tray icons, and where the icon is; Qt's answers when empty.
    std::function<bool()> trayAvailable;
    std::function<std::optional<QRect>()> trayIconGeometry;

    /// The Linux desktop's backends, kept alive by the returned value, over the build's service
    /// addresses with the environment's overrides.
    [[nodiscard]] static AppPlatform desktop();

    /// Keeps the backends `desktop()` made.
    std::shared_ptr<void> backends;
};

} // namespace quorvane

/*
 * Builds the Linux AppPlatform. One LinuxPlatform object owns every backend. desktop() points the
 * platform's fields at members inside it, then stores it in backends, so those pointers stay valid
 * while any copy of the returned value lives. Backends that use another one take it at
 * construction, which relies on member declaration order.
 */
#include "Quorvane/shell/AppPlatform.h"

#include "Quorvane/dictation/ClipboardPasteboard.h"
#include "Quorvane/ui/MessageBoxAlerts.h"
#include "TrelvoAccount/client/KeychainStorage.h"
#include "platform/linux/DataControlClipboard.h"
#include "platform/linux/DesktopMicrophoneAuthorization.h"
#include "platform/linux/DesktopSettingsOpener.h"
#include "platform/linux/DesktopUrlOpener.h"
#include "platform/linux/EvdevInputMonitoringAccess.h"
#include "platform/linux/EvdevKeyEventSource.h"
#include "platform/linux/GuiAppActivation.h"
#include "platform/linux/ProcessAppRelauncher.h"
#include "platform/linux/QtAudioInput.h"
#include "platform/linux/QtScreens.h"
#include "platform/linux/SteadyUptimeClock.h"
#include "platform/linux/UntrustedAccessibility.h"
#include "platform/linux/WindowActivationPolicy.h"
#include "platform/linux/X11DesktopCompositing.h"
#include "platform/linux/X11WindowFrames.h"
#include "platform/linux/XdgAutostartLoginItem.h"

#include <QGuiApplication>

namespace quorvane {

namespace {

/// The Linux backends of the desktop facilities the services use.
struct LinuxPlatform {
    platform::EvdevKeyEventSource keyEvents;
    // Declared after keyEvents, so the source it gets is already constructed. Moving it above
    // would pass an unconstructed object.
    platform::EvdevInputMonitoringAccess inputMonitoring { keyEvents };
    platform::QtAudioInput audioInput;
    platform::DesktopMicrophoneAuthorization microphone;
    platform::UntrustedAccessibility accessibility;
    platform::DesktopSettingsOpener settingsOpener;
    platform::ProcessAppRelauncher relauncher;
    platform::GuiAppActivation activation;
    platform::WindowActivationPolicy activationPolicy;
    platform::SteadyUptimeClock uptime;
    platform::XdgAutostartLoginItem loginItem;
    platform::DesktopUrlOpener urlOpener;
    platform::QtScreens screens;
    platform::X11DesktopCompositing compositing;
    platform::X11WindowFrames windowFrames;
    platform::DataControlClipboard waylandClipboard;
    // Points at the data-control clipboard declared just above. The read-back choice comes from
    // the running Qt platform's name.
    ClipboardPasteboard pasteboard { &waylandClipboard,
        ClipboardPasteboard::qtReadBackOn(QGuiApplication::platformName()) };
    MessageBoxAlerts alerts;
};

} // namespace

AppPlatform AppPlatform::desktop()
{
    // Kept on the heap behind a shared_ptr, so the members never move and every copy of the
    // AppPlatform shares one set of backends.
    auto backends = std::make_shared<LinuxPlatform>();
    backends->pasteboard.logRoute();
    AppPlatform p;
    p.keyEvents = &backends->keyEvents;
    // The same evdev source serves as both the key event source and the keyboard-key view.
    p.keyboardKeys = &backends->keyEvents;
    // Captures a raw pointer, which is valid only while backends keeps the struct alive.
    p.keyboardAccessGroup = [keys = &backends->keyEvents]() { return keys->accessGroup(); };
    p.inputMonitoring = &backends->inputMonitoring;
    p.audioInput = &backends->audioInput;
    p.microphone = &backends->microphone;
    p.accessibility = &backends->accessibility;
    p.settingsOpener = &backends->settingsOpener;
    p.relauncher = &backends->relauncher;
    p.activation = &backends->activation;
    p.activationPolicy = &backends->activationPolicy;
    p.uptime = &backends->uptime;
    p.loginItem = &backends->loginItem;
    p.urlOpener = &backends->urlOpener;
    p.screens = &backends->screens;
    p.compositing = &backends->compositing;
    p.windowFrames = &backends->windowFrames;
    p.pasteboard = &backends->pasteboard;
    p.alerts = &backends->alerts;
    // Each call makes a new storage for the given service name.
    p.keychain = [](const QString &service) -> std::shared_ptr<trelvo::TrelvoAccountDataStorage> {
        return std::make_shared<trelvo::KeychainStorage>(trelvo::KeychainStorage::withService(service));
    };
    p.endpoints = platform::ServiceEndpoints::fromEnvironment();
    // Moved in last; until then, the local shared_ptr keeps the backends alive.
    p.backends = std::move(backends);
    return p;
}

} // namespace quorvane

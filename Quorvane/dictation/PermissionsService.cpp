/*
 * Turns platform permission checks into three observable Status values, plus a relaunch flag and a
 * microphone-device flag, with setters that emit only on a change. refresh reads all three checks.
 * startObserving repeats that every second through the injected scheduler, and again after each
 * app activation. Each scheduled callback is guarded by a QPointer, and the polling loop is also
 * guarded by a generation counter. The request methods ask the platform, update the values and
 * record analytics; relaunchApp marks a pending relaunch in the defaults before starting a new
 * instance.
 */
#include "Quorvane/dictation/PermissionsService.h"

#include "Quorvane/diagnostics/Log.h"
#include "platform/AccessibilityTrust.h"
#include "platform/AppActivation.h"
#include "platform/AppRelauncher.h"
#include "platform/AudioInput.h"
#include "platform/Defaults.h"
#include "platform/InputMonitoringAccess.h"
#include "platform/MicrophoneAuthorization.h"
#include "platform/SystemSettingsOpener.h"

#include <QPointer>

#include <chrono>

namespace quorvane {

using namespace std::chrono_literals;
using MicStatus = platform::MicrophoneAuthorization::Status;

namespace {

const QString category = QStringLiteral("permissions");

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

PermissionsService::Status mapMicrophone(MicStatus status)
{
    switch (status) {
    case MicStatus::notDetermined:
        return PermissionsService::Status::notDetermined;
    case MicStatus::restricted:
    case MicStatus::denied:
        return PermissionsService::Status::denied;
    case MicStatus::authorized:
        return PermissionsService::Status::granted;
    }
    // Reached only for a value outside the four named cases.
    return PermissionsService::Status::notDetermined;
}

} // namespace

PermissionsService::PermissionsService(Dependencies deps, QObject *parent)
    : QObject(parent)
    , m_deps(deps)
{
    // Access already granted at launch needs no relaunch.
    m_lastObservedInputMonitoring = currentInputMonitoring();
    refresh();
}

PermissionsService::~PermissionsService()
{
    stopObserving();
}

QString PermissionsService::statusName(Status status)
{
    switch (status) {
    case Status::notDetermined:
        return QStringLiteral("notDetermined");
    case Status::granted:
        return QStringLiteral("granted");
    case Status::denied:
        return QStringLiteral("denied");
    }
    return QStringLiteral("notDetermined");
}

PermissionsService::Status PermissionsService::currentInputMonitoring() const
{
    switch (m_deps.inputMonitoring->check()) {
    case platform::InputMonitoringAccess::Answer::granted:
        return Status::granted;
    case platform::InputMonitoringAccess::Answer::denied:
        return Status::denied;
    case platform::InputMonitoringAccess::Answer::unknown:
        break;
    }
    // An unknown answer maps to notDetermined, never to denied.
    return Status::notDetermined;
}

void PermissionsService::refresh()
{
    setMicrophone(mapMicrophone(m_deps.microphone->status()));

    const Status input = currentInputMonitoring();
    // The relaunch flag turns on at a change into granted seen during this run, and stays on while
    // access remains granted. For example, denied then granted sets it, and a later denied clears
    // it. Because the constructor seeds the last observation, a grant already present at launch
    // never sets it.
    if (input == Status::granted && m_lastObservedInputMonitoring != Status::granted)
        setNeedsRelaunch(true);
    else if (input != Status::granted)
        setNeedsRelaunch(false);
    setInputMonitoring(input);
    m_lastObservedInputMonitoring = input;

    // Lack of trust is reported as notDetermined, so accessibility is never denied.
    setAccessibility(m_deps.accessibility->isTrusted() ? Status::granted : Status::notDetermined);
}

void PermissionsService::lookForMicrophone()
{
    if (!m_deps.audioInput)
        return;
    // A device counts as present when the input format reports a positive sample rate; a rate of
    // zero counts as no device.
    const bool found = m_deps.audioInput->inputFormat().sampleRate > 0;
    // Logs and emits only when presence changes, so the once-a-second poll does not repeat the
    // message.
    if (found == m_microphoneFound)
        return;
    m_microphoneFound = found;
    if (found)
        Log::info(category, QStringLiteral("lookForMicrophone: an audio input device is back"));
    else
        Log::warn(category, QStringLiteral("lookForMicrophone: no microphone found (no audio input device)"));
    Q_EMIT microphoneFoundChanged(found);
}

QCoro::Task<PermissionsService::Status> PermissionsService::requestMicrophone()
{
    // The QPointer lets the coroutine detect that the service was destroyed while it was
    // suspended.
    QPointer<PermissionsService> self(this);
    const MicStatus initial = m_deps.microphone->status();
    Log::info(category, QStringLiteral("requestMicrophone: initial status = ") + QString::number(int(initial)));
    switch (initial) {
    case MicStatus::restricted:
    case MicStatus::denied:
        setMicrophone(Status::denied);
        Log::warn(category, QStringLiteral("requestMicrophone: denied/restricted \u2014 opening Settings"));
        // A denied or restricted status skips the request and opens the microphone pane instead.
        openMicSettings();
        break;
    case MicStatus::notDetermined: {
        Log::info(category, QStringLiteral("requestMicrophone: calling AVCaptureDevice.requestAccess"));
        const bool granted = co_await m_deps.microphone->requestAccess();
        // When the service was destroyed during the prompt, returns without touching members or
        // recording analytics.
        if (!self)
            co_return Status::notDetermined;
        Log::info(category, QStringLiteral("requestMicrophone: requestAccess returned granted=") + boolText(granted));
        setMicrophone(granted ? Status::granted : Status::denied);
        break;
    }
    case MicStatus::authorized:
        setMicrophone(Status::granted);
        break;
    }
    // Recorded for every outcome except destruction mid-await, and reports the stored status after
    // the switch.
    m_track(QStringLiteral("permission_mic_requested"), { { QStringLiteral("result"), statusName(m_microphone) } });
    co_return m_microphone;
}

PermissionsService::Status PermissionsService::requestInputMonitoring(bool openSettings)
{
    Log::info(category, QStringLiteral("requestInputMonitoring: calling IOHIDRequestAccess"));
    const bool granted = m_deps.inputMonitoring->request();
    Log::info(
        category, QStringLiteral("requestInputMonitoring: IOHIDRequestAccess returned granted=") + boolText(granted));
    // The returned boolean is only logged and tracked; the returned status comes from the re-check
    // in refresh, which also updates the relaunch flag.
    refresh();
    if (openSettings && m_inputMonitoring != Status::granted) {
        QPointer<PermissionsService> self(this);
        // The settings pane opens 600 ms later, and only if the service still exists.
        m_deps.scheduler->after(600ms, [self]() {
            if (self)
                self->openInputMonitoringSettings();
        });
    }
    m_track(QStringLiteral("permission_input_monitoring_requested"), { { QStringLiteral("granted"), granted } });
    return m_inputMonitoring;
}

PermissionsService::Status PermissionsService::requestAccessibility()
{
    // When already trusted, returns without prompting and without an analytics event.
    if (m_deps.accessibility->isTrusted()) {
        setAccessibility(Status::granted);
        return m_accessibility;
    }
    const bool trusted = m_deps.accessibility->promptForTrust();
    setAccessibility(trusted ? Status::granted : Status::notDetermined);
    m_track(QStringLiteral("permission_accessibility_requested"), { { QStringLiteral("granted"), trusted } });
    return m_accessibility;
}

void PermissionsService::startObserving()
{
    refresh();
    lookForMicrophone();
    // Connected at most once, even across repeated startObserving calls; with no activation source
    // nothing is connected.
    if (!m_didBecomeActiveObserver && m_deps.activation) {
        m_didBecomeActiveObserver
            = connect(m_deps.activation, &platform::AppActivation::didBecomeActive, this, [this]() {
                  QPointer<PermissionsService> self(this);
                  // The refresh is deferred to the next scheduler turn instead of running inside
                  // the signal.
                  m_deps.scheduler->after(0ms, [self]() {
                      if (self)
                          self->refresh();
                  });
              });
    }
    // A new loop replaces the running one; its first refresh runs on the next turn.
    if (m_pollingTimer != 0)
        m_deps.scheduler->cancel(m_pollingTimer);
    // Raising the generation makes callbacks from any earlier loop return, even if they escaped
    // cancellation.
    const quint64 generation = ++m_pollGeneration;
    QPointer<PermissionsService> self(this);
    m_pollingTimer = m_deps.scheduler->after(0ms, [self, generation]() {
        if (self)
            self->poll(generation);
    });
}

void PermissionsService::poll(quint64 generation)
{
    // Stale loops (an older generation) and a stopped service (timer 0) end here without
    // scheduling again.
    if (generation != m_pollGeneration || m_pollingTimer == 0)
        return;
    refresh();
    lookForMicrophone();
    QPointer<PermissionsService> self(this);
    // Each pass schedules the next one only after its own work, so passes are at least a second
    // apart and never overlap.
    m_pollingTimer = m_deps.scheduler->after(1s, [self, generation]() {
        if (self)
            self->poll(generation);
    });
}

void PermissionsService::stopObserving()
{
    if (m_pollingTimer != 0) {
        m_deps.scheduler->cancel(m_pollingTimer);
        m_pollingTimer = 0;
        // The generation bump makes any poll already queued return immediately.
        ++m_pollGeneration;
    }
    if (m_didBecomeActiveObserver) {
        disconnect(m_didBecomeActiveObserver);
        m_didBecomeActiveObserver = {};
    }
}

void PermissionsService::relaunchApp()
{
    // The pending flag is written before launching so it is already stored when the new instance
    // starts; it is removed only if launching fails.
    m_deps.defaults->setValue(relaunchPendingKey, true);
    const auto result = m_deps.relauncher->launchNewInstance();
    if (result.ok) {
        // This instance terminates only after the new one has started successfully.
        m_deps.relauncher->terminate();
        return;
    }
    m_deps.defaults->remove(relaunchPendingKey);
    Log::error(category, QStringLiteral("Relaunch failed after permission grant."),
        ErrorInfo { QStringLiteral("RelaunchError"), result.errorDescription });
}

void PermissionsService::openMicSettings()
{
    m_deps.settingsOpener->open(micSettingsAddress);
}

void PermissionsService::openInputMonitoringSettings()
{
    m_deps.settingsOpener->open(inputMonitoringSettingsAddress);
}

void PermissionsService::openAccessibilitySettings()
{
    m_deps.settingsOpener->open(accessibilitySettingsAddress);
}

void PermissionsService::setMicrophone(Status status)
{
    // Each setter below emits its signal only on a real change.
    if (status == m_microphone)
        return;
    m_microphone = status;
    Q_EMIT microphoneChanged(status);
}

void PermissionsService::setInputMonitoring(Status status)
{
    if (status == m_inputMonitoring)
        return;
    m_inputMonitoring = status;
    Q_EMIT inputMonitoringChanged(status);
}

void PermissionsService::setAccessibility(Status status)
{
    if (status == m_accessibility)
        return;
    m_accessibility = status;
    Q_EMIT accessibilityChanged(status);
}

void PermissionsService::setNeedsRelaunch(bool value)
{
    if (value == m_needsRelaunchForInputMonitoring)
        return;
    m_needsRelaunchForInputMonitoring = value;
    Q_EMIT needsRelaunchForInputMonitoringChanged(value);
}

} // namespace quorvane

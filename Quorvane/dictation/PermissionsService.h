#pragma once

#include "Quorvane/diagnostics/Analytics.h"
#include "platform/Scheduler.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace quorvane {

namespace platform {
class AccessibilityTrust;
class AppActivation;
class AppRelauncher;
class AudioInput;
class Defaults;
class InputMonitoringAccess;
class MicrophoneAuthorization;
class SystemSettingsOpener;
} // namespace platform

/// The privacy permissions dictation depends on (microphone, Input Monitoring, Accessibility) as
/// observable values, the requests for them, the matching settings panes and the relaunch that
/// finishes an Input Monitoring grant. Main thread only.
class PermissionsService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Status microphone READ microphone NOTIFY microphoneChanged)
    Q_PROPERTY(Status inputMonitoring READ inputMonitoring NOTIFY inputMonitoringChanged)
    Q_PROPERTY(Status accessibility READ accessibility NOTIFY accessibilityChanged)
    Q_PROPERTY(bool needsRelaunchForInputMonitoring READ needsRelaunchForInputMonitoring NOTIFY
            needsRelaunchForInputMonitoringChanged)
public:
    enum class Status { notDetermined, granted, denied };
    Q_ENUM(Status)

    static inline const QString relaunchPendingKey = QStringLiteral("quorvane.permission.relaunchPending");
    static inline const QString micSettingsAddress
        = QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone");
    static inline const QString inputMonitoringSettingsAddress
        = QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent");
    static inline const QString accessibilitySettingsAddress
        = QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");

    struct Dependencies {
        platform::MicrophoneAuthorization *microphone = nullptr;
        platform::InputMonitoringAccess *inputMonitoring = nullptr;
        platform::AccessibilityTrust *accessibility = nullptr;
        platform::SystemSettingsOpener *settingsOpener = nullptr;
        platform::AppRelauncher *relauncher = nullptr;
        platform::AppActivation *activation = nullptr;
        platform::Defaults *defaults = nullptr;
        platform::Scheduler *scheduler = nullptr;
        /// The microphone input whose device is looked for while the permissions are observed;
        /// when absent a microphone always counts as found.
        platform::AudioInput *audioInput = nullptr;
    };

    explicit PermissionsService(Dependencies deps, QObject *parent = nullptr);
    ~PermissionsService() override;

    [[nodiscard]] Status microphone() const { return m_microphone; }
    [[nodiscard]] Status inputMonitoring() const { return m_inputMonitoring; }
    /// Only ever granted or notDetermined.
    [[nodiscard]] Status accessibility() const { return m_accessibility; }
    /// Input Monitoring turned granted during this run of the application.
    [[nodiscard]] bool needsRelaunchForInputMonitoring() const { return m_needsRelaunchForInputMonitoring; }
    /// An audio input device exists. Desktops grant the microphone to every program, so a grant
    /// says nothing about a device being there; this does. Looked at while the permissions are
    /// observed (a device may be plugged in meanwhile), not at every refresh: the first look
    /// starts the audio system.
    [[nodiscard]] bool isMicrophoneFound() const { return m_microphoneFound; }

    void refresh();
    [[nodiscard]] QCoro::Task<Status> requestMicrophone();
    Status requestInputMonitoring(bool openSettings);
    Status requestAccessibility();
    /// Keeps the values current (every second, and at each activation) until stopObserving().
    void startObserving();
    void stopObserving();
    /// Opens a new instance of the application and quits this one.
    void relaunchApp();
    void openMicSettings();
    void openInputMonitoringSettings();
    void openAccessibilitySettings();

    /// Records product-analytics events; the product analytics unless replaced (tests).
    using EventTracker = std::function<void(const QString &event, const QVariantMap &properties)>;
    void setEventTracker(EventTracker tracker) { m_track = std::move(tracker); }

    [[nodiscard]] bool isObserving() const { return m_pollingTimer != 0; }
    /// The case name ("notDetermined", "granted", "denied").
    [[nodiscard]] static QString statusName(Status status);

Q_SIGNALS:
    void microphoneChanged(quorvane::PermissionsService::Status status);
    void inputMonitoringChanged(quorvane::PermissionsService::Status status);
    void accessibilityChanged(quorvane::PermissionsService::Status status);
    void needsRelaunchForInputMonitoringChanged(bool needsRelaunch);
    void microphoneFoundChanged(bool found);

private:
    [[nodiscard]] Status currentInputMonitoring() const;
    void poll(quint64 generation);
    void setMicrophone(Status status);
    void setInputMonitoring(Status status);
    void setAccessibility(Status status);
    void setNeedsRelaunch(bool value);
    void lookForMicrophone();

    Dependencies m_deps;
    Status m_microphone = Status::notDetermined;
    Status m_inputMonitoring = Status::notDetermined;
    Status m_accessibility = Status::notDetermined;
    bool m_needsRelaunchForInputMonitoring = false;
    bool m_microphoneFound = true;
    platform::TimerId m_pollingTimer = 0;
    quint64 m_pollGeneration = 0;
    QMetaObject::Connection m_didBecomeActiveObserver;
    Status m_lastObservedInputMonitoring = Status::notDetermined;
    EventTracker m_track
        = [](const QString &event, const QVariantMap &properties) { Analytics::track(event, properties); };
};

} // namespace quorvane

#pragma once

#include "platform/ActivationPolicy.h"
#include "platform/UpdaterBackend.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace quorvane {

namespace platform {
class BundleInfo;
class Defaults;
class Scheduler;
class SystemLog;
} // namespace platform

/// The application's update checks: runs the update backend when the build carries a usable feed
/// and key, mirrors whether a check may start (`canCheckForUpdates`) for every update control,
/// checks 4 s after start (and 1 s after start when asked to through the environment), keeps a
/// message about the last failed cycle and records the analytics of a first start after an
/// update. Main thread only.
class UpdaterService : public QObject, public platform::UpdaterBackendDelegate
{
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
public:
    static inline const QString betaEnabledKey = QStringLiteral("quorvane.updates.betaEnabled");
    static inline const QString lastKnownVersionKey = QStringLiteral("quorvane.lastKnownVersion");
    static inline const QString forceCheckVariable = QStringLiteral("QUORVANE_FORCE_UPDATE_CHECK_ON_LAUNCH");
    static inline const QString betaChannel = QStringLiteral("beta");
    static inline const QString failurePrefix = QStringLiteral("Update check failed: ");

    using BackendFactory
        = std::function<std::unique_ptr<platform::UpdaterBackend>(const QString &feedUrl, const QString &publicKey)>;
    using EventTracker = std::function<void(const QString &event, const QVariantMap &properties)>;

    struct Dependencies {
        const platform::BundleInfo *bundle = nullptr;
        platform::Defaults *defaults = nullptr;
        platform::Scheduler *scheduler = nullptr;
        platform::ActivationPolicy *activation = nullptr;
        platform::SystemLog *systemLog = nullptr;
        /// The process environment's value for a name (empty when unset).
        std::function<QString(const QString &name)> environment;
        /// Builds the backend for a valid configuration; may still refuse it (nothing returned),
        /// which leaves the service unconfigured.
        BackendFactory makeBackend;
        /// Records product-analytics events; the product analytics when empty.
        EventTracker tracker;
    };

    explicit UpdaterService(Dependencies deps, QObject *parent = nullptr);
    ~UpdaterService() override;

    /// The feed address and the public key, trimmed, are both non-empty and the key does not
    /// begin with "REPLACE_".
    [[nodiscard]] static bool hasValidUpdateConfig(const platform::BundleInfo &bundle);

    /// An interactive check, with the application brought to the front. Nothing when unconfigured.
    void checkForUpdates();

    [[nodiscard]] bool isConfigured() const { return m_controller != nullptr; }
    [[nodiscard]] bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    /// Describes the last failed update cycle; absent after a clean one.
    [[nodiscard]] const std::optional<QString> &statusMessage() const { return m_statusMessage; }

    // Answers to the backend.
    [[nodiscard]] QSet<QString> allowedChannels() const override;
    void didFindValidUpdate(const platform::UpdateItem &item) override;
    void didFinishUpdateCycle(
        platform::UpdateCheckKind kind, const std::optional<platform::UpdateError> &error) override;

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool canCheck);
    void statusMessageChanged();

private:
    void trackPostInstallIfNeeded();
    void forceInteractiveCheckOnLaunchIfNeeded();
    void kickBackgroundCheckOnLaunch();
    void promote();
    void setCanCheckForUpdates(bool canCheck);
    void setStatusMessage(const std::optional<QString> &message);
    void log(const QString &text);

    Dependencies m_deps;
    std::unique_ptr<platform::UpdaterBackend> m_controller;
    bool m_canCheckForUpdates = false;
    std::optional<QString> m_statusMessage;
    std::optional<platform::ActivationPolicy::Policy> m_policyBeforeCheck;
};

} // namespace quorvane

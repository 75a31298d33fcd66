#pragma once

#include "Quorvane/diagnostics/AnalyticsProject.h"
#include "TrelvoAccount/telemetry/AnalyticsEmitThrottle.h"
#include "platform/CancellationToken.h"

#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <mutex>
#include <optional>

namespace quorvane
{

namespace platform
{
class AnalyticsClient;
class BundleInfo;
class Clock;
class Defaults;
class HttpTransport;
} // namespace platform

/// The state and work behind the static `Analytics` operations: one per process, installed with
/// `Analytics::setShared`. Every event passes one gate, `track`: the user's opt-out, the emit
/// throttle, twenty baseline properties, JSON-safe values, the analytics client under the
/// "quorvane_" prefix, and a JSON mirror of a few lifecycle, onboarding, sign-in and update events
/// to the identity service. Callers never wait on it and it never reports failure.
class AnalyticsService
{
public:
    /// The install identifier and first-open flag kept in the keychain.
    struct InstallMetrics {
        /// Returns the install identifier, creating and storing one when there is none.
        std::function<QString()> installID;
        /// True while the first open has not been recorded for this install.
        std::function<bool()> shouldFireFirstOpen;
        /// Marks the first open as recorded; false when that could not be stored.
        std::function<bool()> markFirstOpenFired;
        /// Stores the given identifier as install identifier when the keychain holds none (optional).
        std::function<void(const QString &deviceID)> seedInstallID;
    };

    struct Dependencies {
        platform::Defaults *defaults = nullptr;
        const platform::Clock *clock = nullptr;
        const platform::BundleInfo *bundle = nullptr;
        /// May be null while analytics is not configured (placeholder key).
        platform::AnalyticsClient *client = nullptr;
        /// Sends the identity-service mirror (from any thread); must outlive the service.
        platform::HttpTransport *network = nullptr;
        /// The identity service's base URL.
        QUrl identityBase;
        AnalyticsProject project;
        InstallMetrics installMetrics;
        /// The system's human-readable version; empty means the running system's own.
        QString osVersion;
    };

    static inline const QString optOutKey = QStringLiteral("quorvane.analytics.optOut");
    static inline const QString installFirstOpenedAtKey = QStringLiteral("quorvane.analytics.installFirstOpenedAt");
    static inline const QString eventPrefix = QStringLiteral("quorvane_");
    static inline const QString libraryName = QStringLiteral("quorvane-mac");
    /// How this build reaches users: through the app's own update service.
    static inline const QString installChannel = QStringLiteral("updater");
    static inline const QString releaseChannel = QStringLiteral("stable");
    static inline const QString appSlug = QStringLiteral("quorvane");
    static inline const QString platformWord = QStringLiteral("mac");
    static constexpr int mirrorTimeoutMs = 60'000;

    /// Canonical names of the events also posted to the identity service.
    [[nodiscard]] static const QSet<QString> &mirroredEvents();

    explicit AnalyticsService(Dependencies deps);
    /// Mirror requests still on the wire are aborted.
    ~AnalyticsService();
    AnalyticsService(const AnalyticsService &) = delete;
    AnalyticsService &operator=(const AnalyticsService &) = delete;

    /// Starts the analytics client unless analytics is not configured or the user opted out.
    void setup();
    /// Records `event` (canonical snake_case, or already carrying the "quorvane_" prefix).
    void track(const QString &event, const QVariantMap &properties = {});
    /// Binds the analytics identity to `accountID`; only an identifier beginning "ta_" becomes
    /// the session's account.
    void identify(const QString &accountID, const std::optional<QString> &anonDistinctId = std::nullopt);
    /// Sets or clears the signed-in account ("ta_…") and app session token ("tas_…"); other values clear.
    void configureAuthContext(
        const std::optional<QString> &trelvoAccountID, const std::optional<QString> &appSessionToken);
    /// Stores the user's choice and stops or restarts the client.
    void setOptedOut(bool optedOut);
    [[nodiscard]] bool isOptedOut() const;
    /// Records "app_first_opened" once per install.
    void emitAppFirstOpenedIfNeeded();

    /// A real project key and a client to hand events to.
    [[nodiscard]] bool isConfigured() const { return m_deps.client && m_deps.project.isConfigured(); }
    [[nodiscard]] QUrl mirrorEndpoint() const;

private:
    struct Session {
        std::optional<QString> accountID;
        std::optional<QString> token;
    };

    [[nodiscard]] Session session() const;
    [[nodiscard]] QString installID();
    [[nodiscard]] QString deviceID() const;
    [[nodiscard]] QString appVersion() const;
    [[nodiscard]] QString buildNumber() const;
    [[nodiscard]] QVariantMap baselineProperties(const Session &session, const QString &distinctID,
        const QString &originalEvent, const QString &canonicalEvent, const QVariantMap &merging);
    void mirrorToIdentity(
        const QString &name, const Session &session, const QString &distinctID, const QVariantMap &properties);
    void setUpClient();

    Dependencies m_deps;
    platform::CancellationToken m_lifetime;
    trelvo::AnalyticsEmitThrottle m_emitThrottle;

    // Written by the account session service on the main thread, read by `track` on any thread.
    mutable std::mutex m_sessionLock;
    Session m_session;

    // The keychain is read once per process, not on every event.
    std::mutex m_installLock;
    bool m_installSeeded = false;
    QString m_installID;
};

} // namespace quorvane

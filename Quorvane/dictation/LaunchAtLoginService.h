#pragma once

#include "Quorvane/diagnostics/Analytics.h"
#include "platform/LoginItem.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace quorvane {

namespace platform {
class Defaults;
}

/// Registers the application as a login item and mirrors the system's view of it. The user's wish
/// is kept apart, so a registration lost outside the app is restored at the next launch; nothing is
/// changed while the app runs from a translocated copy.
class LaunchAtLoginService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(bool requiresApproval READ requiresApproval NOTIFY requiresApprovalChanged)
    Q_PROPERTY(bool isRunningFromTranslocation READ isRunningFromTranslocation NOTIFY isRunningFromTranslocationChanged)
    Q_PROPERTY(bool userIntendsEnabled READ userIntendsEnabled NOTIFY userIntendsEnabledChanged)
public:
    static inline const QString userDefaultsKey = QStringLiteral("quorvane.launchAtLogin.userIntent");

    /// `bundlePath` gives the running application's path, read at every refresh.
    LaunchAtLoginService(platform::LoginItem &loginItem, platform::Defaults &defaults,
        std::function<QString()> bundlePath, QObject *parent = nullptr);

    [[nodiscard]] bool isEnabled() const { return m_isEnabled; }
    [[nodiscard]] bool requiresApproval() const { return m_requiresApproval; }
    [[nodiscard]] bool isRunningFromTranslocation() const { return m_isRunningFromTranslocation; }
    [[nodiscard]] bool userIntendsEnabled() const { return m_userIntendsEnabled; }

    /// Re-reads the translocation and the login item's status; returns `isEnabled`.
    bool refresh();
    /// Restores a registration the user wants but the system lost.
    void reconcileOnLaunch();
    /// Applies the user's choice from `source` ("settings", "onboarding"); returns `isEnabled` afterwards.
    bool setEnabled(bool enabled, const QString &source);

    /// Records product-analytics events; the product analytics unless replaced (tests).
    using EventTracker = std::function<void(const QString &event, const QVariantMap &properties)>;
    void setEventTracker(EventTracker tracker) { m_track = std::move(tracker); }

    /// The analytics name of a login-item status.
    [[nodiscard]] static QString statusText(platform::LoginItem::Status status);

Q_SIGNALS:
    void isEnabledChanged(bool isEnabled);
    void requiresApprovalChanged(bool requiresApproval);
    void isRunningFromTranslocationChanged(bool isRunningFromTranslocation);
    void userIntendsEnabledChanged(bool userIntendsEnabled);

private:
    void setIsEnabled(bool value);
    void setRequiresApproval(bool value);
    void setIsRunningFromTranslocation(bool value);
    void setUserIntendsEnabled(bool value);

    platform::LoginItem &m_loginItem;
    platform::Defaults &m_defaults;
    std::function<QString()> m_bundlePath;
    bool m_isEnabled = false;
    bool m_requiresApproval = false;
    bool m_isRunningFromTranslocation = false;
    bool m_userIntendsEnabled = false;
    EventTracker m_track
        = [](const QString &event, const QVariantMap &properties) { Analytics::track(event, properties); };
};

} // namespace quorvane

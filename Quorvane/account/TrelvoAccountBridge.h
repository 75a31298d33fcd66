#pragma once

#include "TrelvoAccount/client/TrelvoAccount.h"
#include "TrelvoAccount/client/TrelvoAccountDataStorage.h"
#include "TrelvoAccount/client/TrelvoConfig.h"
#include "TrelvoAccount/signin/TrelvoAccountManager.h"
#include "platform/HttpTransport.h"
#include "platform/Scheduler.h"
#include "platform/ServiceEndpoints.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quorvane {

namespace platform {
class Defaults;
class UrlOpener;
} // namespace platform

/// The app's owner of the account library: builds the process's one `TrelvoAccountManager` from
/// the app's account configuration and offers the signed-in session and the launch-time restore.
/// Lives on the main thread for the life of the process.
class TrelvoAccountBridge : public QObject
{
    Q_OBJECT
public:
    /// The signed-in session: the token from the stored session, the account id and e-mail from
    /// the published state.
    struct Session {
        QString tas;
        QString accountID;
        QString email;

        friend bool operator==(const Session &, const Session &) = default;
    };

    /// The secret store: one store per service name (the account's items, the device key...).
    using Keychain = std::function<std::shared_ptr<trelvo::TrelvoAccountDataStorage>(const QString &service)>;

    static inline const QString appSlug = QStringLiteral("quorvane");
    static inline const QString redirectURI = QStringLiteral("quorvane://auth/callback");
    static inline const QString scope = QStringLiteral("trelvo.account");
    /// How long a launch-time restore keeps `didJustRestore` raised when no toast consumes it.
    static constexpr platform::Duration didJustRestoreLifetime = std::chrono::seconds(5);

    /// The app's account-library configuration over `endpoints`, sending through `urlSession`.
    /// `installID` is the app's device id; `clientVersion` its short version.
    [[nodiscard]] static trelvo::TrelvoConfig appConfiguration(const platform::ServiceEndpoints &endpoints,
        std::shared_ptr<platform::HttpTransport> urlSession, const QString &installID, const QString &clientVersion);

    /// The application's bridge: the app configuration over the app's HTTP layer `network` and
    /// the desktop's facilities (`keychain` for the account's items and the device key, the event
    /// loop's timers, `browser` for the sign-in page, no native Apple sheet, the desktop's window
    /// raising, `defaults` for a sign-out delete that must survive a restart). `defaults`,
    /// `scheduler` and `browser` must outlive it.
    [[nodiscard]] static std::unique_ptr<TrelvoAccountBridge> forApplication(
        const platform::ServiceEndpoints &endpoints, std::shared_ptr<platform::HttpTransport> network,
        platform::Defaults &defaults, platform::Scheduler &scheduler, const Keychain &keychain,
        platform::UrlOpener &browser);
    /// The service name of the account's items ("trelvo_session"...) in the keychain.
    [[nodiscard]] static QString keychainService();

    /// A bridge over `config` and `environment` (tests pass fakes). `scheduler` times the reset of
    /// `didJustRestore` and must outlive the bridge.
    TrelvoAccountBridge(trelvo::TrelvoConfig config, trelvo::TrelvoAccountManager::Environment environment,
        platform::Scheduler &scheduler, QObject *parent = nullptr);
    ~TrelvoAccountBridge() override;

    [[nodiscard]] trelvo::TrelvoAccountManager &manager() const { return *m_manager; }

    /// The session while the manager is signed in and a stored session can be read; read afresh
    /// on every call, so a token the library rotated is used at once and an item deleted behind
    /// the manager's back gives nothing. Sends nothing and never fails.
    [[nodiscard]] std::optional<Session> currentSession() const;

    /// The launch-time restore (with the online check). Returns the restored account or none;
    /// the library's errors are passed through. A restored account raises `didJustRestore` for
    /// `didJustRestoreLifetime`.
    QCoro::Task<std::optional<trelvo::TrelvoAccount>> restore();

    /// True from a launch-time restore that brought an account back until a toast consumes it
    /// or `didJustRestoreLifetime` passes.
    [[nodiscard]] bool didJustRestore() const { return m_didJustRestore; }
    void setDidJustRestore(bool value);

Q_SIGNALS:
    void didJustRestoreChanged();

private:
    platform::Scheduler &m_scheduler;
    std::unique_ptr<trelvo::TrelvoAccountManager> m_manager;
    bool m_didJustRestore = false;
    platform::TimerId m_resetTimer = 0;
};

} // namespace quorvane

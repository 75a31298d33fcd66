#pragma once

#include "Quorvane/account/AuthError.h"
#include "Quorvane/account/TrelvoAccountBridge.h"
#include "Quorvane/diagnostics/AuthorizationHeaders.h"
#include "TrelvoAccount/signin/OAuthDriver.h"
#include "TrelvoAccount/signin/TrelvoAccountManager.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QWindow;

namespace trelvo {
class TrelvoAccountDataStorage;
}

namespace quorvane {

namespace platform {
class Defaults;
struct HttpRequest;
} // namespace platform

/// The app's one answer to "which account is signed in": mirrors the account library's state
/// into `trelvoAccountID` and `email`, runs the app's browser sign-in and its sign-out, and
/// builds the authorisation headers of every request to the product's cloud API. One instance
/// per process (`shared()`), on the main thread. It holds the bridge weakly.
class AccountSessionService : public QObject
{
    Q_OBJECT
public:
    /// Where the service's analytics go; each member defaults to the product analytics.
    struct AnalyticsHooks {
        std::function<void(const QString &event, const QVariantMap &properties)> track;
        std::function<void(const QString &accountID)> identify;
        std::function<void(const std::optional<QString> &accountID, const std::optional<QString> &sessionToken)>
            configureAuthContext;
    };
    /// The window a sign-in is anchored to; nullptr when the app has none.
    using WindowLocator = std::function<QWindow *()>;

    struct Dependencies {
        /// Settings from which the legacy account keys are removed at creation; none skips it.
        platform::Defaults *defaults = nullptr;
        /// The legacy keychain service whose two items are deleted at creation; none skips it.
        std::shared_ptr<trelvo::TrelvoAccountDataStorage> legacyKeychain;
        /// `defaultAnchorWindow` when empty.
        WindowLocator anchorWindow;
        AnalyticsHooks analytics;
    };

    /// The name under which observers outside Qt know `accountStateChanged`.
    static inline const QString accountStateChangedNotification
        = QStringLiteral("dev.trelvo.quorvane.accountStateChanged");
    static inline const QString category = QStringLiteral("auth");
    /// The keychain service of the account items earlier builds kept.
    static inline const QString legacyKeychainService = QStringLiteral("dev.trelvo.quorvane.auth");
    static inline const QStringList legacyKeychainItems
        = { QStringLiteral("quorvane.auth.session"), QStringLiteral("quorvane.auth.pending.verifier") };
    static inline const QStringList legacyDefaultsKeys = { QStringLiteral("quorvane.auth.trelvoAccountID"),
        QStringLiteral("quorvane.auth.email"), QStringLiteral("quorvane.auth.pending.metadata") };

    /// Removes what earlier builds left behind (results ignored). Both account fields start absent.
    explicit AccountSessionService(Dependencies deps, QObject *parent = nullptr);
    ~AccountSessionService() override;

    /// The process's instance: the one installed with `setShared`, else one created on first use
    /// over the app's settings and keychain.
    [[nodiscard]] static AccountSessionService &shared();
    /// Installs `service` as `shared()` (not owned); nullptr returns to the app's own instance.
    static void setShared(AccountSessionService *service);

    /// The app's focused window, else its first visible one, else its first one; nullptr without any.
    [[nodiscard]] static QWindow *defaultAnchorWindow();

    /// Mirrors `bridge`'s manager from now on and starts the launch-time restore. A restore that
    /// fails is logged and leaves the app signed out. `bridge` is held weakly.
    void attach(TrelvoAccountBridge *bridge);
    /// The attached bridge; nullptr before `attach` or once the bridge is gone.
    [[nodiscard]] TrelvoAccountBridge *bridge() const { return m_bridge.data(); }

    /// The signed-in account's id; absent while signed out and until a restore publishes it.
    [[nodiscard]] const std::optional<QString> &trelvoAccountID() const { return m_trelvoAccountID; }
    /// The signed-in account's primary e-mail; absent while signed out.
    [[nodiscard]] const std::optional<QString> &email() const { return m_email; }
    /// The restore `attach` started has ended without bringing an account back (no stored
    /// session, or one that could not be restored) and no sign-in has put one in use meanwhile:
    /// no account id is coming.
    [[nodiscard]] bool restoreFoundNoAccount() const { return m_restoreFoundNoAccount; }

    /// The browser sign-in. True once a session was established; throws `AuthError` (unavailable,
    /// authCancelled, custom) or, for a failure outside the account library, that error as it came.
    QCoro::Task<bool> signIn(std::optional<trelvo::OAuthDriver::ProviderHint> provider);

    /// Starts a sign-out and returns at once (see `signOutAndWait`).
    void signOut();
    /// Signs the library out (revoking and deleting the stored session; a failure is logged and
    /// ignored), then emits `accountStateChanged`. Never throws. Callers that delete account data
    /// afterwards await this, so the session is revoked before its item goes.
    QCoro::Task<void> signOutAndWait();

    /// The four headers of the signed-in session ("Authorization", "X-Trelvo-Account-Id",
    /// "X-Trelvo-App", "X-Trelvo-Platform"), from the session the bridge reads now, not from the
    /// mirrored fields; empty without a readable session.
    [[nodiscard]] AuthorizationHeaders authorizationHeaders() const;
    /// Sets every header of `authorizationHeaders()` on `request` (replacing same-named ones), marks
    /// it as carrying credentials and returns true; returns false and leaves `request` untouched
    /// when there is none.
    bool applyAuthorization(platform::HttpRequest &request) const;

    /// Refreshes the signed-in session ahead of a cloud request when it expires within 48 hours,
    /// through the account library's one refresher. True when a new session is in use; never fails.
    QCoro::Task<bool> refreshSessionIfExpiring();
    /// After the cloud refused the session (HTTP 401): the account library's recovery of a
    /// rejected session, shared by every request refused meanwhile. True while a usable session
    /// remains; false once it is gone and the app is signed out (or no bridge is attached).
    QCoro::Task<bool> recoverRejectedSession();

Q_SIGNALS:
    void bridgeChanged();
    void trelvoAccountIDChanged();
    void emailChanged();
    /// After a sign-in, a sign-out or a change of the signed-in account.
    void accountStateChanged();
    /// The mirrored account id became `accountID` (a sign-in or restore; another account than
    /// before). Not emitted for a new e-mail of the same account.
    void accountSignedIn(const QString &accountID);

private:
    void apply(const trelvo::TrelvoAccountManager::State &state);
    void setTrelvoAccountID(const std::optional<QString> &value);
    void setEmail(const std::optional<QString> &value);
    QCoro::Task<void> runRestore(QPointer<TrelvoAccountBridge> bridge);

    Dependencies m_deps;
    QPointer<TrelvoAccountBridge> m_bridge;
    std::optional<QString> m_trelvoAccountID;
    std::optional<QString> m_email;
    bool m_restoreFoundNoAccount = false;
    std::unique_ptr<trelvo::TrelvoAccountManager::StateSubscription> m_managerStateSubscription;
};

} // namespace quorvane

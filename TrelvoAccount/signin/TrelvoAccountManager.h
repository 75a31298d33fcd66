#pragma once

#include "TrelvoAccount/client/AuthClient.h"
#include "TrelvoAccount/client/DPoPSigner.h"
#include "TrelvoAccount/client/LibVersionPolicy.h"
#include "TrelvoAccount/client/StoredSession.h"
#include "TrelvoAccount/client/TasResponse.h"
#include "TrelvoAccount/client/TrelvoAccount.h"
#include "TrelvoAccount/client/TrelvoAccountDataStorage.h"
#include "TrelvoAccount/client/TrelvoConfig.h"
#include "TrelvoAccount/client/TrelvoDeprecationNotice.h"
#include "TrelvoAccount/client/TrelvoError.h"
#include "TrelvoAccount/signin/OAuthDriver.h"
#include "TrelvoAccount/signin/SessionVault.h"
#include "platform/AppleIdAuthorization.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Scheduler.h"
#include "platform/SystemLog.h"
#include "platform/UrlOpener.h"
#include "platform/WindowRaiser.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

class QWindow;

namespace trelvo {

/// The account library's facade: signs a user in (default browser or native Apple), restores
/// the stored session at launch, signs out and publishes the account state. One instance per
/// process, used on the main thread.
///
/// State reaches two kinds of listeners: Qt signals (`stateChanged` and the other `...Changed`),
/// emitted only when a value really changes, and state handlers (`onStateChange`), called on
/// every transition, also when the state stays the same.
///
/// Its owner keeps it for the life of the process. Work that outlives it (a revoke still out at
/// quit, a refresh or restore whose answer comes late) holds the identity client it sends
/// through, reports nothing and leaves the manager alone.
class TrelvoAccountManager : public QObject
{
    Q_OBJECT
public:
    struct SigningIn {
        bool pending = true;
        friend bool operator==(const SigningIn &, const SigningIn &) = default;
    };
    struct SignedIn {
        TrelvoAccount account;
        friend bool operator==(const SignedIn &, const SignedIn &) = default;
    };
    struct Failed {
        TrelvoError error;
        friend bool operator==(const Failed &, const Failed &) = default;
    };
    struct SignedOut {
        friend bool operator==(const SignedOut &, const SignedOut &) = default;
    };
    using State = std::variant<SigningIn, SignedIn, Failed, SignedOut>;
    /// Called with every transition's state; may be called from any thread.
    using StateHandler = std::function<void(const State &)>;

    /// The registration of a state handler. Releasing it, or destroying it, unregisters the
    /// handler; doing so twice, from any thread, or after the manager is gone is harmless.
    class StateSubscription
    {
    public:
        explicit StateSubscription(std::function<void()> cancel);
        ~StateSubscription();
        StateSubscription(StateSubscription &&other) noexcept;
        StateSubscription &operator=(StateSubscription &&other) noexcept;
        StateSubscription(const StateSubscription &) = delete;
        StateSubscription &operator=(const StateSubscription &) = delete;

        void release();

    private:
        std::mutex m_lock;
        std::function<void()> m_cancel;
    };

    /// The desktop seams and stores. Every absent member gets the Linux default: the
    /// keychain store of the configuration's app slug, the device key in the Secret Service,
    /// the system clock, the event loop's timers, the desktop's URL opener, no native Apple
    /// sheet, the desktop's window raising and the system log. Given objects must outlive the
    /// manager. Without `defaults` a failed sign-out delete is remembered only until quit.
    struct Environment {
        std::shared_ptr<TrelvoAccountDataStorage> storage;
        std::function<std::shared_ptr<DPoPSigner>()> makeSigner;
        const quorvane::platform::Clock *clock = nullptr;
        quorvane::platform::Scheduler *scheduler = nullptr;
        quorvane::platform::UrlOpener *urlOpener = nullptr;
        quorvane::platform::AppleIdAuthorization *appleIdAuthorization = nullptr;
        quorvane::platform::WindowRaiser *windowRaiser = nullptr;
        quorvane::platform::SystemLog *systemLog = nullptr;
        quorvane::platform::Defaults *defaults = nullptr;
        /// Replaces the OpenID Connect client built over `config.urlSession` and the opener.
        std::shared_ptr<OidcClient> oidcClient;
    };

    /// With the Linux defaults for every seam.
    explicit TrelvoAccountManager(TrelvoConfig config, QObject *parent = nullptr);
    TrelvoAccountManager(TrelvoConfig config, Environment environment, QObject *parent = nullptr);
    ~TrelvoAccountManager() override;

    [[nodiscard]] const TrelvoConfig &config() const { return m_config; }
    [[nodiscard]] const State &state() const { return m_state; }
    [[nodiscard]] const std::optional<LibVersionPolicy> &libVersionPolicy() const { return m_libVersionPolicy; }
    [[nodiscard]] const std::optional<TrelvoDeprecationNotice> &lastDeprecationNotice() const
    {
        return m_lastDeprecationNotice;
    }
    /// True while the manager keeps a session whose refresh or check failed because the
    /// identity service could not be used.
    [[nodiscard]] bool isOffline() const { return m_isOffline; }
    /// Whether the account of the last native Apple sign-in was created by it.
    [[nodiscard]] std::optional<bool> lastAppleSignInIsNewUser() const { return m_lastAppleSignInIsNewUser; }

    /// Registers `handler`, calls it once at once (on the caller's thread) with the current
    /// state, and returns its subscription.
    [[nodiscard]] StateSubscription onStateChange(StateHandler handler);

    [[nodiscard]] std::optional<QString> dpopThumbprint() const;
    /// Deletes the device key and takes a new one for every proof from now on, so that nothing
    /// signed afterwards can be tied to what was signed before. The new key is stored at once, so
    /// the next launch signs with the same key as this run. Main thread.
    void replaceDeviceKey();
    /// Absent without a signer; otherwise the signer's proof (its errors are thrown).
    [[nodiscard]] std::optional<QString> generateDPoPProof(
        const QUrl &htu, const QString &htm, const std::optional<QString> &accessToken) const;
    /// Throws `notSignedIn` without a stored session, sending nothing.
    QCoro::Task<QString> getAppDataToken();
    /// The session in use: the stored one, or a refreshed one the keychain has not taken yet.
    [[nodiscard]] std::optional<StoredSession> currentStoredSession();

    // ---- sign-in ----

    /// The browser code flow. With the default-browser scheme `window` is not used. Publishes
    /// `signingIn`, then `signedIn` (after the session was stored) or `failed` with the error it
    /// throws.
    ///
    /// The sign-in the user started last wins, whichever door it came through: one that a newer
    /// sign-in (either door) or a sign-out has overtaken throws `authorizationCancelled`, stores
    /// and publishes nothing more, and a session it still obtains is revoked, unless it is the
    /// session in use once the newer one has ended (the service may answer both with the same
    /// session). When the newer one then fails or is cancelled, the session stored before stays.
    ///
    /// A sign-in that completes (either door) is the newest choice of the user: every restore,
    /// refresh and recovery that began before it ends there, as at a sign-out. None of them stores,
    /// publishes or removes a session afterwards, a session one of them still obtains is revoked,
    /// and a restore's callers stop waiting at once (see `restore`). The session it replaces in the
    /// store (of the same or another account) is revoked once the new one is stored, unless it is
    /// the same session or a sign-out is revoking it already; a failed revoke is logged and leaves
    /// the sign-in as it is.
    QCoro::Task<TrelvoAccount> signIn(QWindow *window, std::optional<OAuthDriver::ProviderHint> provider,
        std::optional<QString> installID = std::nullopt);
    /// Native Sign in with Apple over `window`. Where the system has no native sheet
    /// (`isNativeAppleSignInAvailable()` false), callers sign in through the browser with the
    /// provider hint `apple` instead, as when no window can anchor the sheet.
    QCoro::Task<TrelvoAccount> signInWithApple(QWindow *window, std::optional<QString> installID = std::nullopt);
    [[nodiscard]] bool isNativeAppleSignInAvailable() const;
    /// Hands a redirect to the waiting browser sign-in: false when none waits or `url` is not
    /// the configured redirect (the sign-in then keeps waiting).
    bool resume(const QUrl &url);
    /// Cancels the waiting browser sign-in; returns whether there was one.
    bool cancelSignIn();
    /// Brings the app forward after a redirect was accepted: `window`, else the focused, the
    /// main or the first visible window. `activationToken` is the desktop's token that came
    /// with the redirect (empty when none).
    void activateForAuthReturn(QWindow *window, const QString &activationToken = {});

    // ---- restore, recovery and sign-out ----

    /// Brings the stored session back into use; the account now in use, or none. With
    /// `forceRefresh` a valid session is also checked with the identity service. A restore
    /// that starts while one runs joins it; one asked for during a sign-out returns none at once.
    /// A restore that a completed sign-in ends returns none as soon as the sign-in has published:
    /// its callers follow `signedInAccount()`, not this empty result. One asked for after the
    /// sign-in is a restore of its own.
    /// Throws only when the keychain cannot be read (a failure, not an absent item): nothing is
    /// then deleted or published.
    QCoro::Task<std::optional<TrelvoAccount>> restore(bool forceRefresh);
    /// Revokes the stored session at the service (best effort), deletes it, then publishes
    /// `signedOut`. Wins over every restore, refresh, recovery and sign-in that started before it,
    /// and over every restore, refresh and recovery asked for until it has published: none of
    /// them stores or publishes a session, and a session they obtain is revoked. A refreshed
    /// session the keychain has not taken yet is not written any more. Never throws.
    QCoro::Task<void> signOut();
    /// True for `sessionExpired` and for `serverError` whose code is "invalid_grant".
    [[nodiscard]] static bool isDefinitiveAuthFailure(const TrelvoError &error);
    /// The account of the published `signedIn` state; none in every other state and from the
    /// start of a sign-out.
    [[nodiscard]] std::optional<TrelvoAccount> signedInAccount() const;

    // ---- sessions of requests sent outside the library ----

    /// Refreshes the stored session through the client's one refresher when it expires within
    /// `AuthClient::proactiveRefreshWindowSeconds`, as the library's own authorised requests do.
    /// True when a new session is in use afterwards. Never throws: a failed refresh leaves the
    /// session as it was, and a refresh token the service refused is not offered again. During a
    /// sign-out nothing is refreshed.
    QCoro::Task<bool> refreshSessionIfExpiring();
    /// For a service that refused the session in use (HTTP 401): refreshes it once, or signs out
    /// when the service has definitively rejected it. True while a usable session remains; false
    /// once the session is gone and `signedOut` was published, or at once during a sign-out.
    /// Callers that arrive while one runs share it; a sign-out or a completed sign-in ends that
    /// sharing (a recovery they ended answers whether the sign-in's session is in use). Never throws.
    QCoro::Task<bool> recoverRejectedSession();

    /// Retries keychain work that failed (a rotated session not yet written, a delete not yet
    /// done). Also runs when the application quits.
    void flushPendingSessionWrites();

    /// Text of the system-log entry of a rotated session that could not be written.
    static inline const QString persistFailedMessage = QStringLiteral("session persist after refresh failed");
    /// Text of the system-log entry of a session that was to be revoked on its own (one a sign-in
    /// replaced, or one that work ended by the user's newer choice obtained) and was not.
    static inline const QString revokeFailedMessage = QStringLiteral("session revoke failed");

Q_SIGNALS:
    void stateChanged();
    void libVersionPolicyChanged();
    void lastDeprecationNoticeChanged();
    void isOfflineChanged();
    void lastAppleSignInIsNewUserChanged();

private:
    struct HandlerTable;
    struct RestoreFlight;
    struct RecoveryFlight;

    void transition(const State &state);
    void setState(const State &state);
    void setOffline(bool offline);
    void setLastAppleSignInIsNewUser(std::optional<bool> value);
    void setLibVersionPolicy(const std::optional<LibVersionPolicy> &policy);
    void setLastDeprecationNotice(const std::optional<TrelvoDeprecationNotice> &notice);
    void handleDeprecationNotices(const QList<TrelvoDeprecationNotice> &notices);
    void sessionRefreshed(const QString &usedRefreshToken, const TasResponse &reply);

    [[nodiscard]] StoredSession sessionFrom(const TasResponse &reply) const;
    QCoro::Task<TrelvoAccount> signInViaBrowser(QWindow *window, std::optional<OAuthDriver::ProviderHint> provider,
        std::optional<QString> installID, bool systemBrowser);
    QCoro::Task<TasResponse> exchange(OAuthAuthorizationResult authorization, std::optional<QString> installID);
    /// Where a sign-in stands among the user's actions: which sign-in it is, and the sign-out
    /// generation it began under.
    struct SignInTicket {
        quint64 id = 0;
        quint64 signOutGeneration = 0;
    };
    /// A sign-in begins (either door): it overtakes every earlier one. Publishes `signingIn`.
    SignInTicket beginSignIn();
    /// The one test of both doors: true while no newer sign-in has begun and no sign-out has come
    /// since `ticket`'s start.
    [[nodiscard]] bool isLatestChoice(const SignInTicket &ticket) const;
    /// Throws `authorizationCancelled` once `ticket` is overtaken, before it obtains a session.
    void throwIfOvertaken(const SignInTicket &ticket) const;
    /// The error a failed sign-in throws: `authorizationCancelled` once it is overtaken (nothing is
    /// published then), else its own error, published as `failed(error)`.
    TrelvoError failSignIn(const std::exception_ptr &failure, const SignInTicket &ticket);
    QCoro::Task<void> runRestore(std::shared_ptr<RestoreFlight> flight, bool forceRefresh);
    QCoro::Task<std::optional<TrelvoAccount>> restoreOnce(bool forceRefresh);
    QCoro::Task<bool> recoverRejectedSession(quint64 generation);
    QCoro::Task<void> runRecovery(std::shared_ptr<RecoveryFlight> flight);
    /// `refreshSerialized` for a token the service has not definitively refused before; a
    /// definitive refusal is remembered, so the refused token is never sent again.
    QCoro::Task<TasResponse> refreshStored(QString refreshToken);
    /// Stores and publishes a refresh's session and returns its account; none when a sign-out
    /// or a sign-in came first (the session is then revoked, not stored).
    std::optional<TrelvoAccount> completeRefresh(const TasResponse &reply, quint64 generation);
    /// Revokes `tas` at the service on its own, once per token; a failure is written to the system
    /// log and changes nothing here.
    void revokeLater(const QString &tas);
    /// `revokeLater` for a session that work the user's newer choice ended still obtained, once it
    /// is sure to be nobody's: never the session in use, and not while the newest sign-in may still
    /// store it (the service may answer two exchanges, or a refresh and an exchange, with the same
    /// session); such a revoke waits until that sign-in has ended or a sign-out has begun.
    void revokeUnlessInUse(const QString &tas);
    /// `ticket`'s sign-in has ended (stored its session, or failed): when it is the newest, the
    /// revokes that waited for it go.
    void endSignIn(const SignInTicket &ticket);
    void revokeWhatWaitedForSignIn();
    /// True from the start of a sign-out until it publishes `signedOut`.
    [[nodiscard]] bool isSigningOut() const;
    /// The one test of restore, refresh and recovery work begun under `generation`: true once a
    /// sign-out or a completed sign-in came after its start. Such work stores, publishes and
    /// removes nothing, and revokes a session it obtains.
    [[nodiscard]] bool isRetired(quint64 generation) const;
    /// What ended work answers its callers: whether a session is in use (a sign-in's) rather than
    /// none (a sign-out's).
    [[nodiscard]] bool hasSessionInUse() const { return signedInAccount().has_value(); }
    /// Retires every restore, refresh and recovery begun so far; later ones start afresh.
    void retireEarlierWork();
    /// The one place where either door of sign-in ends with a session from the service. An
    /// overtaken sign-in revokes it (see `revokeUnlessInUse`) and throws `authorizationCancelled`.
    /// The latest one writes it, retires the work begun before it (see `m_signInsStored`) and
    /// revokes the session it replaced. Throws the keychain's error, retiring and revoking nothing.
    void storeSignedInSession(const SignInTicket &ticket, const StoredSession &session);

    TrelvoConfig m_config;
    State m_state = SignedOut {};
    std::optional<LibVersionPolicy> m_libVersionPolicy;
    std::optional<TrelvoDeprecationNotice> m_lastDeprecationNotice;
    bool m_isOffline = false;
    std::optional<bool> m_lastAppleSignInIsNewUser;

    std::unique_ptr<quorvane::platform::Clock> m_ownedClock;
    std::unique_ptr<quorvane::platform::Scheduler> m_ownedScheduler;
    std::unique_ptr<quorvane::platform::UrlOpener> m_ownedUrlOpener;
    std::unique_ptr<quorvane::platform::AppleIdAuthorization> m_ownedAppleIdAuthorization;
    std::unique_ptr<quorvane::platform::WindowRaiser> m_ownedWindowRaiser;
    std::unique_ptr<quorvane::platform::SystemLog> m_ownedSystemLog;
    const quorvane::platform::Clock *m_clock = nullptr;
    quorvane::platform::Scheduler *m_scheduler = nullptr;
    quorvane::platform::UrlOpener *m_urlOpener = nullptr;
    quorvane::platform::AppleIdAuthorization *m_appleIdAuthorization = nullptr;
    quorvane::platform::WindowRaiser *m_windowRaiser = nullptr;
    quorvane::platform::SystemLog *m_systemLog = nullptr;

    std::shared_ptr<SessionVault> m_vault;
    std::function<std::shared_ptr<DPoPSigner>()> m_makeSigner;
    std::shared_ptr<DPoPSigner> m_dpopSigner;
    /// Shared with work that may outlive the manager (see `revokeLater`).
    std::shared_ptr<AuthClient> m_authClient;
    std::unique_ptr<OAuthDriver> m_oauthDriver;
    std::shared_ptr<HandlerTable> m_handlers;

    /// Moves on at every sign-out; a sign-in that began under an older value must not store or
    /// publish its session.
    quint64 m_signOutGeneration = 0;
    /// Moves on at every sign-out and at every sign-in that completes: restore, refresh and
    /// recovery work that began under an older value is retired (`isRetired`).
    quint64 m_generation = 0;
    /// Sign-outs that have begun and not yet published `signedOut`.
    int m_signOutsRunning = 0;
    /// Sessions that sign-ins stored, and their count when the newest sign-out began: a sign-in
    /// that finishes while a sign-out waits for its revoke replaces the session being retired,
    /// and the sign-out then leaves the new one alone.
    quint64 m_signInsStored = 0;
    quint64 m_signInsStoredAtSignOut = 0;
    /// The newest sign-in; only it may store, publish or fail visibly.
    quint64 m_signInCount = 0;
    /// The newest sign-in while it runs, and the sessions to revoke once it has ended (see
    /// `revokeUnlessInUse`).
    std::optional<SignInTicket> m_openSignIn;
    QSet<QString> m_revokesAfterSignIn;
    /// Refresh tokens of sessions that were signed out or replaced by a sign-in: a refresh of one
    /// that still comes back is revoked.
    QSet<QString> m_retiredRefreshTokens;
    QSet<QString> m_revokedTokens;
    /// Refresh tokens the service definitively refused while their session was kept in use.
    QSet<QString> m_refusedRefreshTokens;
    std::shared_ptr<RestoreFlight> m_restoreFlight;
    std::shared_ptr<RecoveryFlight> m_recoveryFlight;
    /// Lets hooks and detached work notice that the manager is gone.
    std::shared_ptr<TrelvoAccountManager *> m_self;
};

} // namespace trelvo

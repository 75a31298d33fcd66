#include "TrelvoAccount/signin/TrelvoAccountManager.h"

#include "TrelvoAccount/client/KeychainStorage.h"
#include "TrelvoAccount/client/TrelvoJSON.h"
#include "TrelvoAccount/client/TrelvoRedaction.h"
#include "TrelvoAccount/signin/PendingResult.h"
#include "TrelvoAccount/signin/SignInWithAppleDriver.h"
#include "platform/linux/CategorySystemLog.h"
#include "platform/linux/DesktopUrlOpener.h"
#include "platform/linux/GuiWindowRaiser.h"
#include "platform/linux/QtScheduler.h"
#include "platform/linux/SystemClock.h"
#include "platform/linux/UnavailableAppleIdAuthorization.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <vector>

namespace trelvo {

struct TrelvoAccountManager::HandlerTable {
    std::mutex lock;
    std::map<QUuid, StateHandler> handlers;
};

struct TrelvoAccountManager::RestoreFlight {
    PendingResult<std::optional<TrelvoAccount>> result;
};

struct TrelvoAccountManager::RecoveryFlight {
    PendingResult<bool> result;
};

namespace {

std::shared_ptr<DPoPSigner> makeDefaultSigner()
{
    return std::make_shared<DPoPSigner>();
}

// Runs on its own, possibly after the manager is gone: it holds the client it sends through.
// `failed` hears of a revoke that did not go through (best effort, like every revoke).
QCoro::Task<void> revokeDetached(
    std::shared_ptr<AuthClient> client, QString tas, std::function<void(const QString &why)> failed)
{
    std::optional<QString> why;
    try {
        co_await client->revokeSession(tas);
    } catch (const TrelvoError &failure) {
        why = failure.description();
    } catch (const std::exception &failure) {
        why = QString::fromUtf8(failure.what());
    } catch (...) {
        why = QStringLiteral("unknown error");
    }
    if (why)
        failed(*why);
}

} // namespace

// ---- subscription ----

TrelvoAccountManager::StateSubscription::StateSubscription(std::function<void()> cancel)
    : m_cancel(std::move(cancel))
{ }

TrelvoAccountManager::StateSubscription::~StateSubscription()
{
    release();
}

TrelvoAccountManager::StateSubscription::StateSubscription(StateSubscription &&other) noexcept
{
    std::lock_guard lock(other.m_lock);
    m_cancel = std::exchange(other.m_cancel, {});
}

TrelvoAccountManager::StateSubscription &TrelvoAccountManager::StateSubscription::operator=(
    StateSubscription &&other) noexcept
{
    if (this == &other)
        return *this;
    release();
    std::function<void()> taken;
    {
        std::lock_guard lock(other.m_lock);
        taken = std::exchange(other.m_cancel, {});
    }
    std::lock_guard lock(m_lock);
    m_cancel = std::move(taken);
    return *this;
}

void TrelvoAccountManager::StateSubscription::release()
{
    std::function<void()> cancel;
    {
        std::lock_guard lock(m_lock);
        cancel = std::exchange(m_cancel, {});
    }
    if (cancel)
        cancel();
}

// ---- construction ----

TrelvoAccountManager::TrelvoAccountManager(TrelvoConfig config, QObject *parent)
    : TrelvoAccountManager(std::move(config), Environment {}, parent)
{ }

TrelvoAccountManager::TrelvoAccountManager(TrelvoConfig config, Environment environment, QObject *parent)
    : QObject(parent)
    , m_config(config.installID ? std::move(config) : config.withAutoInstallID())
    , m_handlers(std::make_shared<HandlerTable>())
    , m_self(std::make_shared<TrelvoAccountManager *>(this))
{
    using namespace quorvane::platform;
    if (!environment.clock)
        environment.clock = (m_ownedClock = std::make_unique<SystemClock>()).get();
    if (!environment.scheduler)
        environment.scheduler = (m_ownedScheduler = std::make_unique<QtScheduler>()).get();
    if (!environment.urlOpener)
        environment.urlOpener = (m_ownedUrlOpener = std::make_unique<DesktopUrlOpener>()).get();
    if (!environment.appleIdAuthorization)
        environment.appleIdAuthorization
            = (m_ownedAppleIdAuthorization = std::make_unique<UnavailableAppleIdAuthorization>()).get();
    if (!environment.windowRaiser)
        environment.windowRaiser = (m_ownedWindowRaiser = std::make_unique<GuiWindowRaiser>()).get();
    if (!environment.systemLog)
        environment.systemLog = (m_ownedSystemLog = std::make_unique<CategorySystemLog>()).get();
    m_clock = environment.clock;
    m_scheduler = environment.scheduler;
    m_urlOpener = environment.urlOpener;
    m_appleIdAuthorization = environment.appleIdAuthorization;
    m_windowRaiser = environment.windowRaiser;
    m_systemLog = environment.systemLog;

    auto storage = environment.storage
        ? environment.storage
        : std::make_shared<KeychainStorage>(m_config.appSlug, m_config.keychainAccessGroup);
    m_vault = std::make_shared<SessionVault>(std::move(storage), m_systemLog, environment.defaults);

    // A signer that cannot be made leaves the manager without one: requests then go without proofs.
    m_makeSigner = environment.makeSigner ? environment.makeSigner : &makeDefaultSigner;
    try {
        m_dpopSigner = m_makeSigner();
    } catch (...) {
        m_dpopSigner.reset();
    }

    // The client may outlive the manager in work that finishes on its own (a revoke after a
    // sign-out or at quit, a refresh): the host's logger is told nothing once the manager is gone.
    TrelvoConfig clientConfig = m_config;
    if (m_config.logger) {
        clientConfig.logger = [weak = std::weak_ptr<TrelvoAccountManager *>(m_self), logger = m_config.logger](
                                  TrelvoLogLevel level, const QString &event, const TrelvoLogFields &fields) {
            if (weak.lock())
                logger(level, event, fields);
        };
    }
    m_authClient = std::make_shared<AuthClient>(std::move(clientConfig), m_dpopSigner, nullptr, m_clock);
    auto oidcClient = environment.oidcClient ? environment.oidcClient
                                             : std::make_shared<OidcClient>(m_config.urlSession, m_urlOpener);
    m_oauthDriver = std::make_unique<OAuthDriver>(m_config, std::move(oidcClient), *m_scheduler);

    const std::weak_ptr<TrelvoAccountManager *> weak = m_self;
    m_authClient->onDeprecationNotice = [weak](const QList<TrelvoDeprecationNotice> &notices) {
        if (const auto self = weak.lock())
            (*self)->handleDeprecationNotices(notices);
    };
    m_authClient->currentSessionProvider = [weak]() -> std::optional<StoredSession> {
        if (const auto self = weak.lock())
            return (*self)->m_vault->current();
        return std::nullopt;
    };
    m_authClient->onSessionRefreshed = [weak](const QString &usedRefreshToken, const TasResponse &reply) {
        if (const auto self = weak.lock())
            (*self)->sessionRefreshed(usedRefreshToken, reply);
    };

    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &TrelvoAccountManager::flushPendingSessionWrites);
}

TrelvoAccountManager::~TrelvoAccountManager()
{
    flushPendingSessionWrites();
}

// ---- observable state ----

void TrelvoAccountManager::setState(const State &state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged();
}

void TrelvoAccountManager::setOffline(bool offline)
{
    if (m_isOffline == offline)
        return;
    m_isOffline = offline;
    Q_EMIT isOfflineChanged();
}

void TrelvoAccountManager::setLastAppleSignInIsNewUser(std::optional<bool> value)
{
    if (m_lastAppleSignInIsNewUser == value)
        return;
    m_lastAppleSignInIsNewUser = value;
    Q_EMIT lastAppleSignInIsNewUserChanged();
}

void TrelvoAccountManager::setLibVersionPolicy(const std::optional<LibVersionPolicy> &policy)
{
    if (m_libVersionPolicy == policy)
        return;
    m_libVersionPolicy = policy;
    Q_EMIT libVersionPolicyChanged();
}

void TrelvoAccountManager::setLastDeprecationNotice(const std::optional<TrelvoDeprecationNotice> &notice)
{
    if (m_lastDeprecationNotice == notice)
        return;
    m_lastDeprecationNotice = notice;
    Q_EMIT lastDeprecationNoticeChanged();
}

void TrelvoAccountManager::transition(const State &state)
{
    setState(state);
    std::vector<std::pair<QUuid, StateHandler>> handlers;
    {
        std::lock_guard lock(m_handlers->lock);
        handlers.assign(m_handlers->handlers.begin(), m_handlers->handlers.end());
    }
    for (const auto &[id, handler] : handlers) {
        // A handler released by an earlier one of this transition is not called: its owner may
        // already be gone.
        bool registered = false;
        {
            std::lock_guard lock(m_handlers->lock);
            registered = m_handlers->handlers.count(id) > 0;
        }
        if (registered)
            handler(state);
    }
}

TrelvoAccountManager::StateSubscription TrelvoAccountManager::onStateChange(StateHandler handler)
{
    const QUuid id = QUuid::createUuid();
    {
        std::lock_guard lock(m_handlers->lock);
        m_handlers->handlers.emplace(id, handler);
    }
    handler(m_state);
    const std::weak_ptr<HandlerTable> weak = m_handlers;
    return StateSubscription([weak, id] {
        if (const auto table = weak.lock()) {
            std::lock_guard lock(table->lock);
            table->handlers.erase(id);
        }
    });
}

void TrelvoAccountManager::handleDeprecationNotices(const QList<TrelvoDeprecationNotice> &notices)
{
    for (const TrelvoDeprecationNotice &notice : notices) {
        QMetaObject::invokeMethod(
            this,
            [this, notice] {
                setLastDeprecationNotice(notice);
                if (notice.kind == TrelvoDeprecationNotice::Kind::client)
                    setLibVersionPolicy(LibVersionPolicy {
                        notice.minVersion, notice.currentVersion, std::nullopt, notice.reason, std::nullopt });
            },
            Qt::QueuedConnection);
    }
}

// ---- small operations ----

std::optional<QString> TrelvoAccountManager::dpopThumbprint() const
{
    if (!m_dpopSigner)
        return std::nullopt;
    return m_dpopSigner->jktThumbprint();
}

void TrelvoAccountManager::replaceDeviceKey()
{
    // When the delete fails the new signer finds the old key again: the device keeps one key
    // rather than signing with a key the store does not hold.
    if (m_dpopSigner)
        (void)m_dpopSigner->removeStoredKey();
    try {
        m_dpopSigner = m_makeSigner();
    } catch (...) {
        m_dpopSigner.reset();
    }
    m_authClient->setDPoPSigner(m_dpopSigner);
}

std::optional<QString> TrelvoAccountManager::generateDPoPProof(
    const QUrl &htu, const QString &htm, const std::optional<QString> &accessToken) const
{
    if (!m_dpopSigner)
        return std::nullopt;
    return m_dpopSigner->generateProof(htu, htm, accessToken);
}

QCoro::Task<QString> TrelvoAccountManager::getAppDataToken()
{
    const std::optional<StoredSession> session = m_vault->current();
    if (!session)
        throw TrelvoError::notSignedIn();
    const std::shared_ptr<AuthClient> client = m_authClient;
    co_return co_await client->getAppDataToken(session->tas);
}

std::optional<StoredSession> TrelvoAccountManager::currentStoredSession()
{
    return m_vault->current();
}

void TrelvoAccountManager::flushPendingSessionWrites()
{
    m_vault->flush();
}

StoredSession TrelvoAccountManager::sessionFrom(const TasResponse &reply) const
{
    StoredSession session;
    session.tas = reply.tas;
    session.refreshToken = reply.refreshToken;
    session.expiresAt = reply.expiresAt;
    session.account = TrelvoAccount { reply.trelvoAccountId, reply.email, std::nullopt };
    session.appSlug = reply.appSlug;
    session.issuedAt = quorvane::platform::toDateTime(m_clock->now());
    return session;
}

void TrelvoAccountManager::sessionRefreshed(const QString &usedRefreshToken, const TasResponse &reply)
{
    if (m_retiredRefreshTokens.contains(usedRefreshToken)) {
        // The refresh began before a sign-out: its session is not stored, and not left alive.
        revokeUnlessInUse(reply.tas);
        return;
    }
    // Throws the keychain's error after keeping the session in memory; the refresher then
    // reports the session as not saved.
    (void)m_vault->replaceIfRefreshTokenIs(usedRefreshToken, sessionFrom(reply), persistFailedMessage);
}

void TrelvoAccountManager::revokeUnlessInUse(const QString &tas)
{
    // The service may answer two exchanges, or a refresh and an exchange, with the same session:
    // the one the newest sign-in still waits for may be this very session.
    if (m_openSignIn && isLatestChoice(*m_openSignIn)) {
        m_revokesAfterSignIn.insert(tas);
        return;
    }
    const std::optional<StoredSession> inUse = m_vault->inUse();
    if (inUse && inUse->tas == tas)
        return;
    revokeLater(tas);
}

void TrelvoAccountManager::endSignIn(const SignInTicket &ticket)
{
    if (ticket.id == m_signInCount)
        m_openSignIn.reset();
    revokeWhatWaitedForSignIn();
}

void TrelvoAccountManager::revokeWhatWaitedForSignIn()
{
    if (m_openSignIn && isLatestChoice(*m_openSignIn))
        return;
    for (const QString &tas : std::exchange(m_revokesAfterSignIn, {}))
        revokeUnlessInUse(tas);
}

void TrelvoAccountManager::revokeLater(const QString &tas)
{
    if (m_revokedTokens.contains(tas))
        return;
    m_revokedTokens.insert(tas);
    const std::weak_ptr<TrelvoAccountManager *> weak = m_self;
    (void)revokeDetached(m_authClient, tas, [weak](const QString &why) {
        // The session may stay alive at the service until it expires; nothing else follows from it.
        if (const auto self = weak.lock()) {
            (*self)->m_systemLog->write(QStringLiteral("dev.trelvo.account"), QStringLiteral("session"),
                quorvane::platform::SystemLogType::Error, revokeFailedMessage + QStringLiteral(": ") + why);
        }
    });
}

// ---- sign-in ----

QCoro::Task<TrelvoAccount> TrelvoAccountManager::signIn(
    QWindow *window, std::optional<OAuthDriver::ProviderHint> provider, std::optional<QString> installID)
{
    return signInViaBrowser(
        window, provider, std::move(installID), m_config.preferredScheme == AuthScheme::systemBrowser);
}

TrelvoAccountManager::SignInTicket TrelvoAccountManager::beginSignIn()
{
    const SignInTicket ticket { ++m_signInCount, m_signOutGeneration };
    m_openSignIn = ticket;
    transition(SigningIn { true });
    return ticket;
}

bool TrelvoAccountManager::isLatestChoice(const SignInTicket &ticket) const
{
    return ticket.id == m_signInCount && ticket.signOutGeneration == m_signOutGeneration;
}

void TrelvoAccountManager::throwIfOvertaken(const SignInTicket &ticket) const
{
    if (!isLatestChoice(ticket))
        throw TrelvoError::authorizationCancelled();
}

QCoro::Task<TrelvoAccount> TrelvoAccountManager::signInViaBrowser(QWindow *window,
    std::optional<OAuthDriver::ProviderHint> provider, std::optional<QString> installID, bool systemBrowser)
{
    const SignInTicket ticket = beginSignIn();
    std::exception_ptr failure;
    try {
        std::optional<OAuthAuthorizationResult> authorization;
        if (systemBrowser)
            authorization = co_await m_oauthDriver->authorizeViaSystemBrowser(provider);
        else
            authorization = co_await m_oauthDriver->authorize(window, provider);
        throwIfOvertaken(ticket);
        const StoredSession session = sessionFrom(co_await exchange(*authorization, installID));
        storeSignedInSession(ticket, session);
        // A session from the service in hand: whatever an earlier restore found, it is online now.
        setOffline(false);
        transition(SignedIn { session.account });
        co_return session.account;
    } catch (...) {
        failure = std::current_exception();
    }
    throw failSignIn(failure, ticket);
}

QCoro::Task<TasResponse> TrelvoAccountManager::exchange(
    OAuthAuthorizationResult authorization, std::optional<QString> installID)
{
    AuthClient::ExchangeBody body;
    body.appSlug = m_config.appSlug;
    body.code = authorization.authorizationCode;
    body.codeVerifier = authorization.codeVerifier;
    body.redirectURI = m_config.redirectURI.toString(QUrl::FullyEncoded);
    body.clientVersion = m_config.clientVersion;
    body.installID = installID ? installID : m_config.installID;

    const QString &path = AuthClient::Paths::exchange;
    const SendResult result
        = co_await m_authClient->performWithAuthRecovery(path, "POST", TrelvoJSON::encode(body), std::nullopt, true);
    m_authClient->mapStatusError(result, path);
    std::optional<TasResponse> reply;
    try {
        reply = TrelvoJSON::decode<TasResponse>(result.data);
    } catch (const TrelvoDecodingError &) {
        trelvoLog(m_config.logger, TrelvoLogLevel::error, QStringLiteral("request_decode_failed"),
            TrelvoRedaction::decodeFailure(path, QStringLiteral("TasResponse")));
        throw TrelvoError::malformedResponse(QStringLiteral("TasResponse"));
    }
    co_return *reply;
}

TrelvoError TrelvoAccountManager::failSignIn(const std::exception_ptr &failure, const SignInTicket &ticket)
{
    endSignIn(ticket);
    // Whatever ended an overtaken sign-in, the user has moved on: its caller hears a cancel, and
    // the state the newer sign-in or the sign-out publishes stands.
    if (!isLatestChoice(ticket))
        return TrelvoError::authorizationCancelled();
    std::optional<TrelvoError> error;
    try {
        std::rethrow_exception(failure);
    } catch (const TrelvoError &trelvoError) {
        error = trelvoError;
    } catch (const std::exception &other) {
        error = TrelvoError::authorizationFailed(QString::fromUtf8(other.what()));
    } catch (...) {
        error = TrelvoError::authorizationFailed(QStringLiteral("unknown_error"));
    }
    transition(Failed { *error });
    return *error;
}

QCoro::Task<TrelvoAccount> TrelvoAccountManager::signInWithApple(QWindow *window, std::optional<QString> installID)
{
    const SignInTicket ticket = beginSignIn();
    setLastAppleSignInIsNewUser(std::nullopt);
    std::exception_ptr failure;
    try {
        SignInWithAppleDriver driver(m_config, *m_appleIdAuthorization);
        const SignInWithAppleDriver::AppleAuthorization authorization = co_await driver.authorize(window);
        throwIfOvertaken(ticket);
        const AuthClient::AppleAuthcodeResponse reply = co_await m_authClient->exchangeAppleAuthCode(
            authorization.authorizationCode, authorization.identityToken, installID);
        if (!reply.tas || !reply.trelvoAccountId || !reply.email || !reply.expiresAt)
            throw TrelvoError::authorizationFailed(QStringLiteral("apple_authcode_unavailable"));
        StoredSession session;
        session.tas = *reply.tas;
        session.refreshToken = reply.refreshToken;
        session.expiresAt = *reply.expiresAt;
        session.account = TrelvoAccount { TrelvoAccountID(*reply.trelvoAccountId), *reply.email, std::nullopt };
        session.appSlug = m_config.appSlug;
        session.issuedAt = quorvane::platform::toDateTime(m_clock->now());
        storeSignedInSession(ticket, session);
        setOffline(false);
        setLastAppleSignInIsNewUser(reply.isNewUser);
        transition(SignedIn { session.account });
        co_return session.account;
    } catch (...) {
        failure = std::current_exception();
    }
    throw failSignIn(failure, ticket);
}

bool TrelvoAccountManager::isNativeAppleSignInAvailable() const
{
    return m_appleIdAuthorization->isAvailable();
}

bool TrelvoAccountManager::resume(const QUrl &url)
{
    return m_oauthDriver->resume(url);
}

bool TrelvoAccountManager::cancelSignIn()
{
    return m_oauthDriver->cancelInFlight();
}

void TrelvoAccountManager::activateForAuthReturn(QWindow *window, const QString &activationToken)
{
    m_windowRaiser->bringForward(window, activationToken);
}

// ---- restore, recovery and sign-out ----

bool TrelvoAccountManager::isDefinitiveAuthFailure(const TrelvoError &error)
{
    if (error.kind() == TrelvoError::Kind::sessionExpired)
        return true;
    return error.kind() == TrelvoError::Kind::serverError && error.code() == QStringLiteral("invalid_grant");
}

QCoro::Task<std::optional<TrelvoAccount>> TrelvoAccountManager::restore(bool forceRefresh)
{
    // The session is on its way out: nothing of it is brought back.
    if (isSigningOut())
        co_return std::nullopt;
    // The launch asks twice; the second call shares the first one's work and outcome.
    std::shared_ptr<RestoreFlight> flight = m_restoreFlight;
    if (!flight) {
        flight = std::make_shared<RestoreFlight>();
        m_restoreFlight = flight;
        (void)runRestore(flight, forceRefresh);
    }
    co_return co_await flight->result.wait();
}

QCoro::Task<void> TrelvoAccountManager::runRestore(std::shared_ptr<RestoreFlight> flight, bool forceRefresh)
{
    const std::weak_ptr<TrelvoAccountManager *> alive = m_self;
    std::optional<std::optional<TrelvoAccount>> outcome;
    std::exception_ptr failure;
    try {
        outcome = co_await restoreOnce(forceRefresh);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive.expired() && m_restoreFlight == flight)
        m_restoreFlight.reset();
    if (outcome)
        flight->result.resolve(*outcome);
    else
        flight->result.reject(failure);
}

std::optional<TrelvoAccount> TrelvoAccountManager::completeRefresh(const TasResponse &reply, quint64 generation)
{
    if (isRetired(generation)) {
        revokeUnlessInUse(reply.tas);
        return std::nullopt;
    }
    const StoredSession session = sessionFrom(reply);
    // A keychain that refuses the new session is a keychain failure, not a lost connection: the
    // session stays in use from memory, and the write is retried and logged.
    (void)m_vault->writeOrKeep(session, persistFailedMessage);
    transition(SignedIn { session.account });
    return session.account;
}

QCoro::Task<std::optional<TrelvoAccount>> TrelvoAccountManager::restoreOnce(bool forceRefresh)
{
    const std::weak_ptr<TrelvoAccountManager *> alive = m_self;
    const std::shared_ptr<AuthClient> client = m_authClient;
    const quint64 generation = m_generation;
    const SessionVault::Read stored = m_vault->read();
    if (stored.kind == SessionVault::Read::Kind::failed)
        throw *stored.error; // a store that cannot be read is not "no session": nothing is touched
    if (stored.kind != SessionVault::Read::Kind::found)
        co_return std::nullopt;
    const StoredSession session = *stored.session;

    if (session.isExpired(quorvane::platform::toDateTime(m_clock->now()))) {
        if (!session.refreshToken) {
            (void)m_vault->remove();
            co_return std::nullopt;
        }
        std::optional<TasResponse> reply;
        std::optional<TrelvoError> error;
        try {
            reply = co_await refreshStored(*session.refreshToken);
        } catch (const TrelvoError &failure) {
            error = failure;
        } catch (...) { }
        if (alive.expired())
            co_return std::nullopt;
        if (reply) {
            const std::optional<TrelvoAccount> account = completeRefresh(*reply, generation);
            if (account)
                setOffline(false);
            co_return account;
        }
        // The store may hold a newer sign-in's session by now: it is not this work's to remove.
        if (isRetired(generation))
            co_return std::nullopt;
        if (error && isDefinitiveAuthFailure(*error)) {
            (void)m_vault->remove();
            co_return std::nullopt;
        }
        transition(SignedIn { session.account });
        setOffline(true);
        co_return session.account;
    }

    transition(SignedIn { session.account });
    if (!forceRefresh)
        co_return session.account;

    // The online check: an authorised request that changes nothing at the service, sent with
    // recovery allowed so a refresh ahead of expiry or after a 401 happens first.
    bool passed = false;
    std::optional<TrelvoError> error;
    try {
        (void)co_await client->getAppDataToken(session.tas);
        passed = true;
    } catch (const TrelvoError &failure) {
        error = failure;
    } catch (...) { }
    if (alive.expired() || isRetired(generation))
        co_return std::nullopt;
    if (passed) {
        setOffline(false);
        co_return session.account;
    }
    if (error && error->kind() == TrelvoError::Kind::networkUnavailable) {
        setOffline(true);
        co_return session.account;
    }
    if (!error || error->kind() != TrelvoError::Kind::sessionExpired)
        co_return session.account;
    if (!co_await recoverRejectedSession(generation) || alive.expired() || isRetired(generation))
        co_return std::nullopt;
    // Recovery may have put a refreshed account in use: return the one published.
    if (const auto *signedIn = std::get_if<SignedIn>(&m_state))
        co_return signedIn->account;
    co_return session.account;
}

QCoro::Task<bool> TrelvoAccountManager::recoverRejectedSession(quint64 generation)
{
    const std::weak_ptr<TrelvoAccountManager *> alive = m_self;
    const SessionVault::Read stored = m_vault->read();
    if (stored.kind == SessionVault::Read::Kind::failed)
        co_return true; // the keychain cannot say: keep what is in use and decide at the next request
    if (stored.kind == SessionVault::Read::Kind::found && stored.session->refreshToken) {
        std::optional<TasResponse> reply;
        std::optional<TrelvoError> error;
        try {
            reply = co_await refreshStored(*stored.session->refreshToken);
        } catch (const TrelvoError &failure) {
            error = failure;
        } catch (...) { }
        if (alive.expired())
            co_return false;
        if (reply) {
            if (!completeRefresh(*reply, generation))
                co_return hasSessionInUse();
            setOffline(false);
            co_return true;
        }
        if (isRetired(generation))
            co_return hasSessionInUse();
        if (error && isDefinitiveAuthFailure(*error)) {
            (void)m_vault->remove();
            transition(SignedOut {});
            co_return false;
        }
        setOffline(true);
        co_return true;
    }
    if (isRetired(generation))
        co_return hasSessionInUse();
    (void)m_vault->remove();
    transition(SignedOut {});
    co_return false;
}

QCoro::Task<TasResponse> TrelvoAccountManager::refreshStored(QString refreshToken)
{
    if (m_refusedRefreshTokens.contains(refreshToken))
        throw TrelvoError::sessionExpired();
    const std::weak_ptr<TrelvoAccountManager *> alive = m_self;
    const std::shared_ptr<AuthClient> client = m_authClient;
    std::optional<TasResponse> reply;
    std::optional<TrelvoError> failure;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            reply = co_await client->refreshSerialized(refreshToken);
        } catch (const TrelvoError &error) {
            failure = error;
        }
        if (alive.expired())
            throw TrelvoError::networkUnavailable();
        if (!reply || !m_revokedTokens.contains(reply->tas))
            break;
        // The refresher hands whoever waits the outcome of the refresh running at the time: this
        // one was the refresh of a session signed out meanwhile, revoked and none of ours. The
        // token asked about gets a refresh of its own, unless it was signed out too.
        reply.reset();
        if (m_retiredRefreshTokens.contains(refreshToken))
            break;
    }
    if (failure) {
        if (isDefinitiveAuthFailure(*failure))
            m_refusedRefreshTokens.insert(refreshToken);
        throw *failure;
    }
    // A revoked session is never put in use: as if the service could not be reached.
    if (!reply)
        throw TrelvoError::networkUnavailable();
    co_return *reply;
}

QCoro::Task<bool> TrelvoAccountManager::refreshSessionIfExpiring()
{
    if (isSigningOut())
        co_return false;
    const std::weak_ptr<TrelvoAccountManager *> alive = m_self;
    const quint64 generation = m_generation;
    const std::optional<StoredSession> session = m_vault->current();
    if (!session || !session->refreshToken || m_refusedRefreshTokens.contains(*session->refreshToken))
        co_return false;
    const qint64 leftMs
        = session->expiresAt.toMSecsSinceEpoch() - quorvane::platform::toDateTime(m_clock->now()).toMSecsSinceEpoch();
    if (leftMs >= AuthClient::proactiveRefreshWindowSeconds * 1000)
        co_return false;
    // The client's hook stores the new session (unless a sign-out came first); callers read it
    // from the store like every other session.
    try {
        (void)co_await refreshStored(*session->refreshToken);
    } catch (...) {
        // Whatever went wrong, the session in use is sent as it is and the service decides.
        co_return false;
    }
    if (alive.expired() || isRetired(generation))
        co_return false;
    setOffline(false);
    co_return true;
}

QCoro::Task<bool> TrelvoAccountManager::recoverRejectedSession()
{
    // The session is on its way out: nothing may renew it, and the request that was refused
    // ends with it.
    if (isSigningOut())
        co_return false;
    // Requests rejected together would otherwise each store and publish the same refreshed
    // session, or each sign out.
    std::shared_ptr<RecoveryFlight> flight = m_recoveryFlight;
    if (!flight) {
        flight = std::make_shared<RecoveryFlight>();
        m_recoveryFlight = flight;
        (void)runRecovery(flight);
    }
    co_return co_await flight->result.wait();
}

QCoro::Task<void> TrelvoAccountManager::runRecovery(std::shared_ptr<RecoveryFlight> flight)
{
    const std::weak_ptr<TrelvoAccountManager *> alive = m_self;
    bool kept = false;
    try {
        kept = co_await recoverRejectedSession(m_generation);
    } catch (...) {
        // Nothing inside throws; should it, the session stays as it is.
        kept = true;
    }
    if (alive.expired())
        kept = false;
    else if (m_recoveryFlight == flight)
        m_recoveryFlight.reset();
    flight->result.resolve(kept);
}

bool TrelvoAccountManager::isSigningOut() const
{
    return m_signOutsRunning > 0 && m_signInsStored == m_signInsStoredAtSignOut;
}

bool TrelvoAccountManager::isRetired(quint64 generation) const
{
    // Work asked for during a sign-out is refused at its start already; the second test holds
    // should any slip through.
    return generation != m_generation || isSigningOut();
}

std::optional<TrelvoAccount> TrelvoAccountManager::signedInAccount() const
{
    if (isSigningOut())
        return std::nullopt;
    if (const auto *signedIn = std::get_if<SignedIn>(&m_state))
        return signedIn->account;
    return std::nullopt;
}

void TrelvoAccountManager::retireEarlierWork()
{
    ++m_generation;
    // Later restores and recoveries belong to what is in use from now on: they start afresh.
    m_restoreFlight.reset();
    m_recoveryFlight.reset();
}

void TrelvoAccountManager::storeSignedInSession(const SignInTicket &ticket, const StoredSession &session)
{
    // The user chose again meanwhile (another sign-in, or a sign-out): this session is nobody's,
    // unless it is the one in use (or about to be) all the same.
    if (!isLatestChoice(ticket)) {
        revokeUnlessInUse(session.tas);
        throw TrelvoError::authorizationCancelled();
    }
    // Also while the keyring cannot be read: the session it still holds is the one replaced.
    const std::optional<StoredSession> replaced = m_vault->inUse();
    m_vault->write(session);
    ++m_signInsStored;
    // The newest user action wins: whatever restore, refresh or recovery is still out belongs to
    // what the user has just replaced. A refresh of the replaced session that still comes back is
    // revoked by the client's hook; the retired work itself revokes what it obtains.
    if (replaced && replaced->refreshToken && replaced->refreshToken != session.refreshToken)
        m_retiredRefreshTokens.insert(*replaced->refreshToken);
    const std::shared_ptr<RestoreFlight> endedRestore = m_restoreFlight;
    retireEarlierWork();
    // The launch's wait for a restore ends with the sign-in, not when the old session's refresh
    // is answered (up to a minute later): its callers are answered on the next turn, once the
    // sign-in has published, and follow `signedInAccount()`.
    if (endedRestore) {
        QMetaObject::invokeMethod(
            this, [endedRestore] { endedRestore->result.resolve(std::nullopt); }, Qt::QueuedConnection);
    }
    // No copy of the app holds the replaced session any more: it does not stay alive at the
    // service until it expires. One a sign-out is revoking already is not sent again. Sessions
    // that older sign-ins obtained meanwhile go now, but for this one.
    endSignIn(ticket);
    if (replaced && replaced->tas != session.tas)
        revokeUnlessInUse(replaced->tas);
}

QCoro::Task<void> TrelvoAccountManager::signOut()
{
    // Work that began before this point must not store or publish a session, and work asked for
    // until `signedOut` is published is refused (`isSigningOut`): while the revoke is out the
    // state still says signed in and the store still holds the session being retired.
    ++m_signOutGeneration;
    ++m_signOutsRunning;
    // No sign-in begun before may store its session any more.
    revokeWhatWaitedForSignIn();
    m_signInsStoredAtSignOut = m_signInsStored;
    const quint64 signInsStored = m_signInsStored;
    // A restore or recovery that is still running belongs to the session being signed out.
    retireEarlierWork();
    const std::weak_ptr<TrelvoAccountManager *> alive = m_self;
    const std::shared_ptr<AuthClient> client = m_authClient;
    const SessionVault::Read stored = m_vault->read();
    // A refreshed session the keyring has not taken yet is the one being retired: it is never
    // written now, so nothing brings it back after the item is deleted (by this sign-out, or by
    // a reset that did not wait for it) or when the app quits before the revoke is answered.
    m_vault->abandonPendingWrite();
    if (stored.session) {
        if (stored.session->refreshToken)
            m_retiredRefreshTokens.insert(*stored.session->refreshToken);
        m_revokedTokens.insert(stored.session->tas);
        try {
            co_await client->revokeSession(stored.session->tas);
        } catch (...) {
            // Ignored: the local sign-out goes ahead.
        }
        if (alive.expired())
            co_return;
    }
    --m_signOutsRunning;
    // The user signed in again while the revoke was out (a reset does not wait for it for long):
    // the old session is revoked, and the new one stays stored and published.
    if (m_signInsStored != signInsStored)
        co_return;
    (void)m_vault->remove();
    transition(SignedOut {});
}

} // namespace trelvo

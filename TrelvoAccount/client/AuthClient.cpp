#include "TrelvoAccount/client/AuthClient.h"

#include "TrelvoAccount/client/HttpTransportError.h"
#include "TrelvoAccount/client/TrelvoAccountLibrary.h"
#include "TrelvoAccount/client/TrelvoDeprecationHandling.h"
#include "TrelvoAccount/client/TrelvoJSON.h"
#include "TrelvoAccount/client/TrelvoRedaction.h"
#include "platform/linux/SystemClock.h"

namespace trelvo {

namespace {

/// The revocation's reply: only "ok" is required.
struct EmptyResponse {
    bool ok = false;
    static EmptyResponse fromJson(const QJsonObject &object)
    {
        return EmptyResponse { TrelvoJSON::requiredBool(object, QStringLiteral("ok")) };
    }
};

// The refresh runs detached from its callers. A client owned by a shared pointer is held until
// the refresh ends; any other must still exist when it starts (and outlive it, as its owner
// promises).
QCoro::Task<RefreshOutcome> refreshIfAlive(std::weak_ptr<AuthClient> owned, std::weak_ptr<AuthClient *> weak,
    QString refreshToken, std::function<QCoro::Task<RefreshOutcome>(AuthClient *, QString)> call)
{
    const std::shared_ptr<AuthClient> holder = owned.lock();
    const auto self = weak.lock();
    if (!holder && !self)
        throw TrelvoError::networkUnavailable();
    co_return co_await call(holder ? holder.get() : *self, std::move(refreshToken));
}

} // namespace

// ---- records ----

QJsonObject AuthClient::ExchangeBody::toJson() const
{
    QJsonObject object { { QStringLiteral("app_slug"), appSlug }, { QStringLiteral("code"), code } };
    TrelvoJSON::insertIfPresent(object, QStringLiteral("code_verifier"), codeVerifier);
    TrelvoJSON::insertIfPresent(object, QStringLiteral("redirect_uri"), redirectURI);
    TrelvoJSON::insertIfPresent(object, QStringLiteral("client_version"), clientVersion);
    TrelvoJSON::insertIfPresent(object, QStringLiteral("install_id"), installID);
    return object;
}

QJsonObject AuthClient::RefreshBody::toJson() const
{
    QJsonObject object { { QStringLiteral("app_slug"), appSlug }, { QStringLiteral("refresh_token"), refreshToken } };
    TrelvoJSON::insertIfPresent(object, QStringLiteral("client_version"), clientVersion);
    return object;
}

QJsonObject AuthClient::AppleAuthcodeBody::toJson() const
{
    QJsonObject object { { QStringLiteral("app_slug"), appSlug },
        { QStringLiteral("authorization_code"), authorizationCode } };
    TrelvoJSON::insertIfPresent(object, QStringLiteral("identity_token"), identityToken);
    TrelvoJSON::insertIfPresent(object, QStringLiteral("install_id"), installID);
    return object;
}

QJsonObject AuthClient::AppDataTokenBody::toJson() const
{
    return QJsonObject { { QStringLiteral("app_slug"), appSlug } };
}

QJsonObject AuthClient::AppleAuthcodeResponse::toJson() const
{
    QJsonObject object { { QStringLiteral("ok"), ok } };
    TrelvoJSON::insertIfPresent(object, QStringLiteral("trelvo_account_id"), trelvoAccountId);
    TrelvoJSON::insertIfPresent(object, QStringLiteral("email"), email);
    TrelvoJSON::insertIfPresent(object, QStringLiteral("tas"), tas);
    TrelvoJSON::insertIfPresent(object, QStringLiteral("refresh_token"), refreshToken);
    TrelvoJSON::insertIfPresent(object, QStringLiteral("expires_at"), expiresAt);
    TrelvoJSON::insertIfPresent(object, QStringLiteral("is_new_user"), isNewUser);
    return object;
}

AuthClient::AppleAuthcodeResponse AuthClient::AppleAuthcodeResponse::fromJson(const QJsonObject &object)
{
    AppleAuthcodeResponse reply;
    reply.ok = TrelvoJSON::requiredBool(object, QStringLiteral("ok"));
    reply.trelvoAccountId = TrelvoJSON::optionalString(object, QStringLiteral("trelvo_account_id"));
    reply.email = TrelvoJSON::optionalString(object, QStringLiteral("email"));
    reply.tas = TrelvoJSON::optionalString(object, QStringLiteral("tas"));
    reply.refreshToken = TrelvoJSON::optionalString(object, QStringLiteral("refresh_token"));
    reply.expiresAt = TrelvoJSON::optionalDate(object, QStringLiteral("expires_at"));
    reply.isNewUser = TrelvoJSON::optionalBool(object, QStringLiteral("is_new_user"));
    return reply;
}

AuthClient::AppDataTokenResponse AuthClient::AppDataTokenResponse::fromJson(const QJsonObject &object)
{
    AppDataTokenResponse reply;
    reply.ok = TrelvoJSON::requiredBool(object, QStringLiteral("ok"));
    reply.appDataToken = TrelvoJSON::requiredString(object, QStringLiteral("app_data_token"));
    reply.expiresAt = TrelvoJSON::requiredDate(object, QStringLiteral("expires_at"));
    return reply;
}

AuthClient::ErrorPayload AuthClient::ErrorPayload::fromJson(const QJsonObject &object)
{
    return ErrorPayload { TrelvoJSON::optionalString(object, QStringLiteral("error")) };
}

// ---- client ----

AuthClient::AuthClient(TrelvoConfig config, std::shared_ptr<DPoPSigner> dpopSigner,
    std::shared_ptr<IdentityThrottle> throttle, const quorvane::platform::Clock *clock)
    : m_config(std::move(config))
    , m_session(m_config.urlSession)
    , m_dpopSigner(std::move(dpopSigner))
    , m_logger(m_config.logger)
    , m_throttle(throttle ? std::move(throttle)
                          : std::make_shared<IdentityThrottle>(IdentityThrottleOptions {}, m_config.logger))
    , m_tokenRefresher(m_config.logger)
    , m_clock(clock)
    , m_self(std::make_shared<AuthClient *>(this))
{
    if (!m_clock) {
        m_ownedClock = std::make_unique<quorvane::platform::SystemClock>();
        m_clock = m_ownedClock.get();
    }
}

AuthClient::~AuthClient() = default;

QUrl AuthClient::resolve(const QString &path) const
{
    // Standard relative resolution: a path starting with "/" replaces the base URL's path.
    const QUrl relative(path, QUrl::StrictMode);
    const QUrl absolute = relative.isValid() ? m_config.identityURL.resolved(relative) : QUrl();
    if (path.isEmpty() || !absolute.isValid() || absolute.isRelative())
        throw TrelvoError::malformedResponse(QStringLiteral("url"));
    return absolute;
}

HttpRequest AuthClient::buildRequest(const QUrl &url, const QByteArray &method, const std::optional<QByteArray> &body,
    const std::optional<QString> &tas) const
{
    HttpRequest request;
    request.url = url;
    request.method = method;
    request.timeout = std::chrono::seconds(60);
    request.headers = {
        { "Content-Type", "application/json" },
        { "Accept", "application/json" },
        // The user agent names the library's own fixed version, whatever the configuration says.
        { "User-Agent", TrelvoAccountLibrary::versionLine(m_config.clientVersion).toUtf8() },
        { "Trelvo-Lib-Version", m_config.libVersion.toUtf8() },
        { "Trelvo-Client-Version", m_config.clientVersion.toUtf8() },
    };
    if (tas)
        request.headers.append({ "Authorization", "Bearer " + tas->toUtf8() });
    if (body)
        request.body = *body;
    // Every identity endpoint carries a secret, in the body where there is no session token: the
    // authorisation code with its verifier, the refresh token, the Apple codes. The HTTP layer
    // then keeps each of them to https or a loopback host.
    request.carriesCredentials = true;
    return request;
}

std::optional<QString> AuthClient::proofFor(
    const QUrl &url, const QByteArray &method, const std::optional<QString> &tas) const
{
    if (!tas || !m_dpopSigner)
        return std::nullopt;
    try {
        return m_dpopSigner->generateProof(url, QString::fromLatin1(method), tas);
    } catch (const TrelvoError &error) {
        // A proof-bound token must not go out as a bare bearer token: the request fails instead.
        trelvoLog(m_logger, TrelvoLogLevel::error, QStringLiteral("dpop_proof_failed"),
            { { QStringLiteral("endpoint"), TrelvoRedaction::endpoint(url.path()) },
                { QStringLiteral("class"), QStringLiteral("dpopUnavailable") },
                { QStringLiteral("reason"), error.reason() } });
        throw;
    }
}

QCoro::Task<SendResult> AuthClient::sendOnce(
    HttpRequest request, std::optional<QString> proof, QString endpoint, CancellationToken token)
{
    if (proof)
        request.headers.append({ "DPoP", proof->toLatin1() });
    std::optional<SendResult> result;
    std::optional<HttpTransportError> transportError;
    try {
        result = co_await m_session->send(request, token);
    } catch (const HttpTransportError &error) {
        transportError = error;
    }
    if (transportError) {
        trelvoLog(m_logger, TrelvoLogLevel::warning, QStringLiteral("request_transport_failed"),
            TrelvoRedaction::transportFailure(endpoint, *transportError));
        throw TrelvoError::networkUnavailable();
    }
    co_return std::move(*result);
}

QCoro::Task<SendResult> AuthClient::perform(QUrl url, QByteArray method, std::optional<QByteArray> body,
    std::optional<QString> tas, QString endpoint, CancellationToken token)
{
    if (!m_session)
        throw TrelvoError::networkUnavailable();
    // The first proof is made before admission, so a failing signer neither uses budget nor
    // counts as a service failure; a retry gets a fresh proof of its own.
    const std::optional<QString> firstProof = proofFor(url, method, tas);
    const HttpRequest request = buildRequest(url, method, body, tas);
    auto attempts = std::make_shared<int>(0);
    IdentityThrottle::Send send = [this, request, firstProof, tas, endpoint, token, attempts]() {
        const std::optional<QString> proof
            = (*attempts)++ == 0 ? firstProof : proofFor(request.url, request.method, tas);
        return sendOnce(request, proof, endpoint, token);
    };
    co_return co_await m_throttle->run(url, QString::fromLatin1(method), std::move(send), token);
}

QCoro::Task<SendResult> AuthClient::performDirect(QString path, QByteArray method, std::optional<QByteArray> body,
    std::optional<QString> tas, CancellationToken token)
{
    const QUrl url = resolve(path);
    std::optional<SendResult> result;
    bool cancelled = false;
    try {
        result = co_await perform(url, method, std::move(body), std::move(tas), path, token);
    } catch (const CancelledError &) {
        cancelled = true;
    }
    if (cancelled)
        throw TrelvoError::networkUnavailable();
    co_return std::move(*result);
}

void AuthClient::handleDeprecationHeaders(const HttpResponse &response, const QString &endpoint) const
{
    TrelvoDeprecationHandling::handleDeprecationHeaders(
        response, endpoint, m_config.clientVersion, onDeprecationNotice, m_logger);
}

void AuthClient::mapStatusError(const SendResult &result, const QString &endpoint) const
{
    const int status = result.response.statusCode;
    if (status >= 200 && status <= 299)
        return;
    std::optional<QString> code;
    try {
        code = ErrorPayload::fromJson(TrelvoJSON::decodeObject(result.data)).error;
    } catch (const TrelvoDecodingError &) { }
    const auto fields = [&](const char *errorClass) {
        TrelvoLogFields map { { QStringLiteral("endpoint"), TrelvoRedaction::endpoint(endpoint) },
            { QStringLiteral("status"), QString::number(status) },
            { QStringLiteral("class"), QString::fromLatin1(errorClass) } };
        if (code && !code->isEmpty())
            map.insert(QStringLiteral("code"), *code);
        return map;
    };
    if (status == 426) {
        trelvoLog(m_logger, TrelvoLogLevel::error, QStringLiteral("client_killed"), fields("clientKilled"));
        throw TrelvoError::clientKilled();
    }
    if (status == 401) {
        trelvoLog(m_logger, TrelvoLogLevel::warning, QStringLiteral("request_auth_failed"), fields("auth"));
        throw TrelvoError::sessionExpired();
    }
    trelvoLog(m_logger, TrelvoLogLevel::error, QStringLiteral("request_server_failed"), fields("server"));
    throw TrelvoError::serverError(status, code);
}

template <typename T>
T AuthClient::decodeReply(const SendResult &result, const QString &endpoint, const QString &field) const
{
    try {
        return TrelvoJSON::decode<T>(result.data);
    } catch (const TrelvoDecodingError &) {
        trelvoLog(m_logger, TrelvoLogLevel::error, QStringLiteral("request_decode_failed"),
            TrelvoRedaction::decodeFailure(endpoint, field));
        throw TrelvoError::malformedResponse(field);
    }
}

QCoro::Task<SendResult> AuthClient::performWithAuthRecovery(QString path, QByteArray method,
    std::optional<QByteArray> body, std::optional<QString> tas, bool allowAuthRecovery, CancellationToken token)
{
    (void)resolve(path); // a path that does not resolve fails before anything is sent
    const auto storedSession = [this]() -> std::optional<StoredSession> {
        if (!currentSessionProvider)
            return std::nullopt;
        auto session = currentSessionProvider();
        if (!session || !session->refreshToken)
            return std::nullopt;
        return session;
    };

    std::optional<QString> sessionToken = tas;
    if (allowAuthRecovery && tas) {
        if (const auto session = storedSession()) {
            const qint64 nowMs
                = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock->now().time_since_epoch()).count();
            if (session->expiresAt.toMSecsSinceEpoch() - nowMs < proactiveRefreshWindowSeconds * 1000) {
                std::optional<TasResponse> refreshed;
                try {
                    refreshed = co_await refreshSerialized(*session->refreshToken, token);
                } catch (...) {
                    // Any failure: send with the caller's token and let the service decide.
                }
                // A caller that gave up is not sent on: its task ends as cancelled tasks do.
                if (token.isCancelled())
                    throw TrelvoError::networkUnavailable();
                if (refreshed)
                    sessionToken = refreshed->tas;
            }
        }
    }

    SendResult first = co_await performDirect(path, method, body, sessionToken, token);
    handleDeprecationHeaders(first.response, path);
    if (first.response.statusCode != 401 || !allowAuthRecovery || !sessionToken)
        co_return first;
    const auto session = storedSession();
    if (!session)
        co_return first;
    QString resendToken;
    if (session->tas != *sessionToken) {
        // The stored session changed while this request was out: another caller's refresh has
        // already replaced the token that got the 401. Refreshing again would spend the new
        // refresh token for nothing, so the stored token gets the one resend.
        resendToken = session->tas;
    } else {
        std::optional<TasResponse> refreshed;
        try {
            refreshed = co_await refreshSerialized(*session->refreshToken, token);
        } catch (...) { }
        // A caller cancelled while it waited on the shared refresh has learnt nothing about its
        // session: that is no reason to call it expired.
        if (token.isCancelled())
            throw TrelvoError::networkUnavailable();
        if (!refreshed)
            co_return first;
        resendToken = refreshed->tas;
    }
    // One resend with the new token and a fresh proof; a second 401 goes back to the caller.
    SendResult second = co_await performDirect(path, method, body, resendToken, token);
    handleDeprecationHeaders(second.response, path);
    co_return second;
}

QCoro::Task<RefreshOutcome> AuthClient::refreshOutcome(QString refreshToken, CancellationToken token)
{
    const QString path = Paths::refresh;
    const RefreshBody body { m_config.appSlug, refreshToken, m_config.clientVersion };
    const SendResult result = co_await performDirect(path, "POST", TrelvoJSON::encode(body), std::nullopt, token);
    auto deprecation = TrelvoDeprecationHandling::evaluate(
        result.response, path, m_config.clientVersion, onDeprecationNotice, m_logger);
    // A successful refresh has consumed the old refresh token, so its reply must be kept even
    // when the service also demands a newer app version: the error is raised after the new
    // session has been handed on.
    const bool keepReply
        = deprecation && deprecation->kind() == TrelvoError::Kind::requiresUpgrade && result.response.isSuccess();
    if (deprecation && !keepReply)
        throw *deprecation;
    mapStatusError(result, path);
    co_return RefreshOutcome { decodeReply<TasResponse>(result, path, QStringLiteral("TasResponse")), deprecation };
}

QCoro::Task<TasResponse> AuthClient::refresh(QString refreshToken, CancellationToken token)
{
    const RefreshOutcome outcome = co_await refreshOutcome(std::move(refreshToken), std::move(token));
    if (outcome.raiseAfterwards)
        throw *outcome.raiseAfterwards;
    co_return outcome.reply;
}

QCoro::Task<TasResponse> AuthClient::refreshSerialized(QString refreshToken, CancellationToken token)
{
    std::weak_ptr<AuthClient *> weak = m_self;
    TokenRefresher::Perform perform = [owned = weak_from_this(), weak, refreshToken]() {
        // The refresh runs detached from the waiting callers: none of their tokens stops it.
        return refreshIfAlive(owned, weak, refreshToken, [](AuthClient *client, QString used) {
            return client->refreshOutcome(std::move(used), CancellationToken());
        });
    };
    try {
        co_return co_await m_tokenRefresher.refresh(refreshToken, std::move(perform), onSessionRefreshed, token);
    } catch (const CancelledError &) {
        // The waiter gave up; the refresh itself runs on for the others.
        throw TrelvoError::networkUnavailable();
    }
}

QCoro::Task<AuthClient::AppleAuthcodeResponse> AuthClient::exchangeAppleAuthCode(QString authorizationCode,
    std::optional<QString> identityToken, std::optional<QString> installID, CancellationToken token)
{
    const AppleAuthcodeBody body { m_config.appSlug, authorizationCode, identityToken,
        installID ? installID : m_config.installID };
    const SendResult result = co_await performWithAuthRecovery(
        Paths::appleAuthcode, "POST", TrelvoJSON::encode(body), std::nullopt, true, token);
    mapStatusError(result, Paths::appleAuthcode);
    co_return decodeReply<AppleAuthcodeResponse>(result, Paths::appleAuthcode, QStringLiteral("AppleAuthcodeResponse"));
}

QCoro::Task<void> AuthClient::revokeSession(QString tas, CancellationToken token)
{
    // Straight to the service: an expired session is not refreshed just to be revoked.
    const SendResult result = co_await performDirect(Paths::revoke, "POST", std::nullopt, tas, token);
    handleDeprecationHeaders(result.response, Paths::revoke);
    mapStatusError(result, Paths::revoke);
    (void)decodeReply<EmptyResponse>(result, Paths::revoke, QStringLiteral("EmptyResponse"));
}

QCoro::Task<QString> AuthClient::getAppDataToken(QString tas, CancellationToken token)
{
    const AppDataTokenBody body { m_config.appSlug };
    const SendResult result
        = co_await performWithAuthRecovery(Paths::appDataToken, "POST", TrelvoJSON::encode(body), tas, true, token);
    mapStatusError(result, Paths::appDataToken);
    co_return decodeReply<AppDataTokenResponse>(result, Paths::appDataToken, QStringLiteral("AppDataTokenResponse"))
        .appDataToken;
}

} // namespace trelvo

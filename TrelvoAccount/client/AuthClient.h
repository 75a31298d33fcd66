#pragma once

#include "TrelvoAccount/client/CancellationToken.h"
#include "TrelvoAccount/client/DPoPSigner.h"
#include "TrelvoAccount/client/IdentityThrottle.h"
#include "TrelvoAccount/client/SendResult.h"
#include "TrelvoAccount/client/StoredSession.h"
#include "TrelvoAccount/client/TasResponse.h"
#include "TrelvoAccount/client/TokenRefresher.h"
#include "TrelvoAccount/client/TrelvoConfig.h"
#include "TrelvoAccount/client/TrelvoDeprecationNotice.h"
#include "platform/Clock.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace trelvo {

/// The account library's HTTP client of the identity service: builds every request (JSON body,
/// fixed headers, session token and DPoP proof), sends it through the request throttle, reads the
/// deprecation header of every reply, maps statuses to TrelvoError, decodes the replies and
/// refreshes sessions around authorised requests. Runs on one thread (the main thread) with
/// coroutines; the throttle and the refresher admit one caller at a time. The client must outlive
/// the requests it runs (its owner keeps it for the life of the session machinery); one owned by
/// a shared pointer is kept alive by the refresh it runs detached from its callers.
class AuthClient : public std::enable_shared_from_this<AuthClient>
{
public:
    struct ExchangeBody {
        QString appSlug;
        QString code;
        std::optional<QString> codeVerifier;
        std::optional<QString> redirectURI;
        std::optional<QString> clientVersion;
        std::optional<QString> installID;
        [[nodiscard]] QJsonObject toJson() const;
    };
    struct RefreshBody {
        QString appSlug;
        QString refreshToken;
        std::optional<QString> clientVersion;
        [[nodiscard]] QJsonObject toJson() const;
    };
    struct AppleAuthcodeBody {
        QString appSlug;
        QString authorizationCode;
        std::optional<QString> identityToken;
        std::optional<QString> installID;
        [[nodiscard]] QJsonObject toJson() const;
    };
    struct AppDataTokenBody {
        QString appSlug;
        [[nodiscard]] QJsonObject toJson() const;
    };
    struct AppleAuthcodeResponse {
        bool ok = false;
        std::optional<QString> trelvoAccountId;
        std::optional<QString> email;
        std::optional<QString> tas;
        std::optional<QString> refreshToken;
        std::optional<QDateTime> expiresAt;
        std::optional<bool> isNewUser;
        [[nodiscard]] QJsonObject toJson() const;
        [[nodiscard]] static AppleAuthcodeResponse fromJson(const QJsonObject &object);
        friend bool operator==(const AppleAuthcodeResponse &, const AppleAuthcodeResponse &) = default;
    };
    struct AppDataTokenResponse {
        bool ok = false;
        QString appDataToken;
        QDateTime expiresAt;
        [[nodiscard]] static AppDataTokenResponse fromJson(const QJsonObject &object);
    };
    struct ErrorPayload {
        std::optional<QString> error;
        [[nodiscard]] static ErrorPayload fromJson(const QJsonObject &object);
    };

    struct Paths {
        static inline const QString exchange = QStringLiteral("/api/app-sessions/exchange");
        static inline const QString refresh = QStringLiteral("/api/app-sessions/refresh");
        static inline const QString appleAuthcode = QStringLiteral("/api/integrations/apple/authcode");
        static inline const QString revoke = QStringLiteral("/api/sessions/revoke");
        static inline const QString appDataToken = QStringLiteral("/api/app-data-token");
    };

    /// A stored session expiring sooner than this is refreshed before an authorised request.
    static constexpr qint64 proactiveRefreshWindowSeconds = 172800;

    /// `config.urlSession` carries the requests. Without `throttle` the client makes one with
    /// default options. `clock` (for the refresh window) must outlive the client; none means the
    /// system clock.
    AuthClient(TrelvoConfig config, std::shared_ptr<DPoPSigner> dpopSigner,
        std::shared_ptr<IdentityThrottle> throttle = nullptr, const quorvane::platform::Clock *clock = nullptr);
    ~AuthClient();
    AuthClient(const AuthClient &) = delete;
    AuthClient &operator=(const AuthClient &) = delete;

    /// Receives every reply's deprecation notices.
    std::function<void(const QList<TrelvoDeprecationNotice> &)> onDeprecationNotice;
    /// The stored session, for refreshes around authorised requests.
    std::function<std::optional<StoredSession>()> currentSessionProvider;
    /// Persists a refreshed session (used refresh token, reply). May throw a TrelvoError when the
    /// session could not be saved; the refresh still succeeds for this run and the failure is
    /// logged ("session_persist_failed") and visible in `hasUnpersistedSession()`.
    std::function<void(const QString &usedRefreshToken, const TasResponse &reply)> onSessionRefreshed;

    [[nodiscard]] const TrelvoConfig &config() const { return m_config; }
    [[nodiscard]] IdentityThrottle &throttle() { return *m_throttle; }
    /// Proofs of the requests built from now on come from `signer` (none: no proofs).
    void setDPoPSigner(std::shared_ptr<DPoPSigner> signer) { m_dpopSigner = std::move(signer); }
    [[nodiscard]] bool hasUnpersistedSession() const { return m_tokenRefresher.hasUnpersistedSession(); }

    /// POST /api/app-sessions/refresh, without recovery.
    QCoro::Task<TasResponse> refresh(QString refreshToken, CancellationToken token = {});
    /// `refresh` through the one refresher: one refresh at a time, consumed tokens never resent.
    QCoro::Task<TasResponse> refreshSerialized(QString refreshToken, CancellationToken token = {});
    QCoro::Task<AppleAuthcodeResponse> exchangeAppleAuthCode(QString authorizationCode,
        std::optional<QString> identityToken, std::optional<QString> installID, CancellationToken token = {});
    QCoro::Task<void> revokeSession(QString tas, CancellationToken token = {});
    QCoro::Task<QString> getAppDataToken(QString tas, CancellationToken token = {});

    /// The common send path: resolves `path`, refreshes ahead of expiry and once after a 401
    /// when allowed, handles the deprecation header, and returns the reply whatever its status.
    QCoro::Task<SendResult> performWithAuthRecovery(QString path, QByteArray method, std::optional<QByteArray> body,
        std::optional<QString> tas, bool allowAuthRecovery, CancellationToken token = {});
    /// Throws the TrelvoError a non-2xx reply maps to.
    void mapStatusError(const SendResult &result, const QString &endpoint) const;
    /// Throws requiresUpgrade or clientKilled as the reply's deprecation header and status demand.
    void handleDeprecationHeaders(const HttpResponse &response, const QString &endpoint) const;

private:
    QCoro::Task<SendResult> perform(QUrl url, QByteArray method, std::optional<QByteArray> body,
        std::optional<QString> tas, QString endpoint, CancellationToken token);
    QCoro::Task<SendResult> performDirect(QString path, QByteArray method, std::optional<QByteArray> body,
        std::optional<QString> tas, CancellationToken token);
    QCoro::Task<SendResult> sendOnce(
        HttpRequest request, std::optional<QString> proof, QString endpoint, CancellationToken token);
    QCoro::Task<RefreshOutcome> refreshOutcome(QString refreshToken, CancellationToken token);
    [[nodiscard]] QUrl resolve(const QString &path) const;
    [[nodiscard]] HttpRequest buildRequest(const QUrl &url, const QByteArray &method,
        const std::optional<QByteArray> &body, const std::optional<QString> &tas) const;
    [[nodiscard]] std::optional<QString> proofFor(
        const QUrl &url, const QByteArray &method, const std::optional<QString> &tas) const;
    template <typename T>
    [[nodiscard]] T decodeReply(const SendResult &result, const QString &endpoint, const QString &field) const;

    TrelvoConfig m_config;
    std::shared_ptr<HttpTransport> m_session;
    std::shared_ptr<DPoPSigner> m_dpopSigner;
    TrelvoLogger m_logger;
    std::shared_ptr<IdentityThrottle> m_throttle;
    TokenRefresher m_tokenRefresher;
    std::unique_ptr<quorvane::platform::Clock> m_ownedClock;
    const quorvane::platform::Clock *m_clock = nullptr;
    /// Lets the refresher's detached work notice that the client is gone.
    std::shared_ptr<AuthClient *> m_self;
};

} // namespace trelvo

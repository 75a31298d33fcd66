#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <mutex>

class QTcpServer;
class QTcpSocket;
class QJsonObject;

namespace quorvane::test {

/// A loopback stand-in for the identity service, on the calling thread's event loop. It reads
/// raw HTTP/1.1 (so it sees headers in the order they were sent), checks the library's fixed
/// headers, verifies every DPoP proof with OpenSSL and keeps a small session model:
///   refresh: a current refresh token rotates to a new session; any other answers 400 invalid_grant;
///   app-data token: needs "Bearer <current tas>" and a valid proof, else 401;
///   revoke and Apple code exchange: 200;
///   code exchange: 200, and once an authority has registered the codes it issued, only for a
///   registered, unused code whose "code_verifier" hashes (SHA-256, base64url) to the challenge
///   the authority saw and whose "redirect_uri" is the one it saw (else 400 invalid_grant).
/// Handlers can be replaced per path, and replies can be delayed, or held until released, to
/// keep requests in flight.
class FakeIdentityService : public QObject
{
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QString path;
        QList<QPair<QByteArray, QByteArray>> headers; // in arrival order
        QByteArray body;
        bool hasProof = false;
        bool proofValid = false;
        QString proofProblem;
        QStringList headerProblems;

        [[nodiscard]] QByteArray header(const QByteArray &name) const;
        [[nodiscard]] bool hasHeader(const QByteArray &name) const;
        /// The names of the headers, lower-cased, in arrival order.
        [[nodiscard]] QList<QByteArray> headerNames() const;
    };
    struct Reply {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        int delayMs = 0;
    };
    using Handler = std::function<Reply(const Request &)>;

    explicit FakeIdentityService(QObject *parent = nullptr);
    ~FakeIdentityService() override;

    [[nodiscard]] QUrl baseUrl() const;
    /// The address clients use when the service sits behind a router: proofs are checked
    /// against it (default: the service's own address).
    void setPublicBaseUrl(QUrl url) { m_publicBaseUrl = std::move(url); }
    void setHandler(const QString &path, Handler handler);
    /// Added to every reply (e.g. a "Trelvo-Deprecation" header).
    void setExtraReplyHeaders(QList<QPair<QByteArray, QByteArray>> headers) { m_extraHeaders = std::move(headers); }
    void setDelay(const QString &path, int delayMs) { m_delays.insert(path, delayMs); }
    /// Replies to `path` wait until `release()`.
    void hold(const QString &path) { m_held.insert(path); }
    /// Replies to `path` go out at once again; those held so far wait on until released.
    void stopHolding(const QString &path) { m_held.remove(path); }
    /// Sends every held reply and stops holding.
    void release();
    /// Sends the held replies of `path` only and stops holding it, so that answers held together
    /// can arrive in a chosen order.
    void release(const QString &path);
    [[nodiscard]] int heldCount() const { return static_cast<int>(m_waiting.size()); }

    /// Called by an authority (from any thread) for each code it issues.
    void registerAuthorizationCode(const QString &code, const QString &codeChallenge, const QString &redirectUri);

    [[nodiscard]] const QList<Request> &requests() const { return m_requests; }
    [[nodiscard]] QList<Request> requestsTo(const QString &path) const;

    /// The account every session of the model belongs to.
    static inline const QString accountID = QStringLiteral("ta_1");

    // The session model.
    QString currentTas = QStringLiteral("tas_0");
    QString currentRefreshToken = QStringLiteral("rt_0");
    int rotations = 0;
    /// When set, app-data-token requests without a valid proof are refused.
    bool requireProof = true;
    /// Told each session token handed out (code exchange, refresh, Apple code exchange), for a
    /// product API that must accept it.
    std::function<void(const QString &tas)> onSessionIssued;

    /// A session reply (also an Apple code exchange's), by default of the model's account.
    [[nodiscard]] static QByteArray tasReplyJson(const QString &tas, const QString &refreshToken,
        const QString &account = accountID, const QString &email = QStringLiteral("user@example.test"));

private:
    void onConnection();
    void onReadable(QTcpSocket *socket);
    void handle(QTcpSocket *socket, Request request);
    Reply defaultReply(const Request &request);
    Reply exchangeReply(const QJsonObject &body);

    QTcpServer *m_server = nullptr;
    QUrl m_publicBaseUrl;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QHash<QString, Handler> m_handlers;
    QHash<QString, int> m_delays;
    QList<QPair<QByteArray, QByteArray>> m_extraHeaders;
    QList<Request> m_requests;
    QSet<QString> m_held;
    QList<QPair<QString, std::function<void()>>> m_waiting;

    struct IssuedCode {
        QString challenge;
        QString redirectUri;
        bool used = false;
    };
    std::mutex m_codesLock;
    QHash<QString, IssuedCode> m_codes;
};

} // namespace quorvane::test

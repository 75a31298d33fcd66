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

class QTcpServer;
class QTcpSocket;

namespace quorvane::test {

/// A loopback stand-in for the identity service, on the calling thread's event loop. It reads
/// raw HTTP/1.1 (so it sees headers in the order they were sent), checks the library's fixed
/// headers, verifies every DPoP proof with OpenSSL and keeps a small session model:
///   refresh: a current refresh token rotates to a new session; any other answers 400 invalid_grant;
///   app-data token: needs "Bearer <current tas>" and a valid proof, else 401;
///   revoke, exchange and Apple code exchange: 200.
/// Handlers can be replaced per path, and replies can be delayed to hold requests in flight.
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
    void setHandler(const QString &path, Handler handler);
    /// Added to every reply (e.g. a "Trelvo-Deprecation" header).
    void setExtraReplyHeaders(QList<QPair<QByteArray, QByteArray>> headers) { m_extraHeaders = std::move(headers); }
    void setDelay(const QString &path, int delayMs) { m_delays.insert(path, delayMs); }

    [[nodiscard]] const QList<Request> &requests() const { return m_requests; }
    [[nodiscard]] QList<Request> requestsTo(const QString &path) const;

    // The session model.
    QString currentTas = QStringLiteral("tas_0");
    QString currentRefreshToken = QStringLiteral("rt_0");
    int rotations = 0;
    /// When set, app-data-token requests without a valid proof are refused.
    bool requireProof = true;

    [[nodiscard]] static QByteArray tasReplyJson(const QString &tas, const QString &refreshToken);

private:
    void onConnection();
    void onReadable(QTcpSocket *socket);
    void handle(QTcpSocket *socket, Request request);
    Reply defaultReply(const Request &request);

    QTcpServer *m_server = nullptr;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QHash<QString, Handler> m_handlers;
    QHash<QString, int> m_delays;
    QList<QPair<QByteArray, QByteArray>> m_extraHeaders;
    QList<Request> m_requests;
};

} // namespace quorvane::test

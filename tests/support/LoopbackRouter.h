#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <functional>

class QTcpSocket;

namespace quorvane::test {

/// Puts several loopback fakes behind one address: an HTTP/1.1 listener on 127.0.0.1 that reads
/// each request, picks a backend by the longest matching path prefix and passes the request's
/// bytes on unchanged (apart from asking the backend to close the connection), then streams the
/// backend's answer back and closes. One request per connection; the answer tells the client so.
/// Runs on the creating thread's event loop.
class LoopbackRouter : public QObject
{
    Q_OBJECT
public:
    /// Listens on `port` (0: one the system picks). Throws std::runtime_error when it cannot.
    explicit LoopbackRouter(quint16 port = 0, QObject *parent = nullptr);
    ~LoopbackRouter() override;

    /// "http://127.0.0.1:<port>".
    [[nodiscard]] QUrl baseUrl() const;
    /// Requests whose path starts with `prefix` go to `backend` (an "http://127.0.0.1:<port>"
    /// address); of several matching prefixes the longest wins. The empty prefix matches all.
    void route(const QString &prefix, const QUrl &backend);

    /// Told of each request as it is passed on: method, target (path and query) and the backend
    /// it went to (empty when no route matched and the router answered 404 itself).
    std::function<void(const QByteArray &method, const QByteArray &target, const QUrl &backend)> onRequest;

private:
    void onConnection();
    void onClientReadable(QTcpSocket *client);
    void forward(QTcpSocket *client, const QByteArray &request, const QUrl &backend);
    [[nodiscard]] QUrl backendFor(const QString &path) const;

    QTcpServer m_server;
    QList<QPair<QString, QUrl>> m_routes;
    QHash<QTcpSocket *, QByteArray> m_pending; // clients whose request is not complete yet
};

} // namespace quorvane::test

/*
 * Relays connections through a loopback listener. Each accepted client gets a Connection held by
 * shared_ptr in every signal lambda, so it lives as long as any of them. onClientData buffers
 * until the first request head is complete. It then answers a refused CONNECT, opens a tunnel, or
 * rewrites an absolute-form request to origin-form, and open connects to the routed loopback port.
 * After that, client bytes are forwarded (or queued until upstream connects) and upstream bytes
 * flow back, with both directions appended to m_seen.
 */
#include "tests/support/FakeProxy.h"

#include <QPointer>
#include <QTcpSocket>

namespace quorvane::test {

struct FakeProxy::Connection {
    // The QPointers read null once a socket is deleted, so late signals never touch freed sockets.
    QPointer<QTcpSocket> client;
    QPointer<QTcpSocket> upstream;
    QByteArray head;
    bool established = false;
    QByteArray pending; // from the client before the upstream connection stood
};

FakeProxy::FakeProxy()
{
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this]() {
        while (QTcpSocket *client = m_server.nextPendingConnection()) {
            // Reparenting makes the client sockets die with the proxy.
            client->setParent(this);
            auto connection = std::make_shared<Connection>();
            connection->client = client;
            connect(client, &QTcpSocket::readyRead, this, [this, connection]() { onClientData(connection); });
            // When the client closes, the upstream is closed too.
            connect(client, &QTcpSocket::disconnected, this, [connection]() {
                if (connection->upstream)
                    connection->upstream->disconnectFromHost();
                if (connection->client)
                    connection->client->deleteLater();
            });
        }
    });
}

FakeProxy::~FakeProxy() = default;

QUrl FakeProxy::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
}

void FakeProxy::onClientData(const std::shared_ptr<Connection> &connection)
{
    const QByteArray data = connection->client->readAll();
    m_seen += data;
    // Once an upstream exists, heads are no longer parsed. Later requests on the same connection
    // pass through unread, so requestLines holds only the first line of each connection.
    if (connection->upstream) {
        if (connection->established)
            connection->upstream->write(data);
        else
            connection->pending += data;
        return;
    }
    connection->head += data;
    const qsizetype end = connection->head.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const qsizetype lineEnd = connection->head.indexOf("\r\n");
    const QByteArray line = connection->head.left(lineEnd);
    m_requestLines.append(QString::fromLatin1(line));
    const QList<QByteArray> parts = line.split(' ');
    // A request line must be exactly method, target and version.
    if (parts.size() != 3) {
        connection->client->abort();
        return;
    }
    if (parts[0] == "CONNECT" && m_tunnelRefusal != 0) {
        const QByteArray challenge
            = m_tunnelRefusal == 407 ? QByteArray("Proxy-Authenticate: Basic realm=\"proxy\"\r\n") : QByteArray();
        connection->client->write("HTTP/1.1 " + QByteArray::number(m_tunnelRefusal) + " Refused\r\n" + challenge
            + "Content-Length: 0\r\nConnection: close\r\n\r\n");
        connection->client->disconnectFromHost();
        return;
    }
    if (parts[0] == "CONNECT") {
        // The CONNECT target is used as the route key as it stands. Bytes read past the head
        // become the first bytes sent upstream.
        open(connection, QString::fromLatin1(parts[1]), connection->head.mid(end + 4), true);
        return;
    }
    const QUrl target(QString::fromLatin1(parts[1]));
    const QByteArray originForm = target.path(QUrl::FullyEncoded).toLatin1()
        + (target.hasQuery() ? "?" + target.query(QUrl::FullyEncoded).toLatin1() : QByteArray());
    open(connection, QStringLiteral("%1:%2").arg(target.host()).arg(target.port(80)),
        parts[0] + ' ' + originForm + ' ' + parts[2] + connection->head.mid(lineEnd), false);
}

void FakeProxy::open(
    const std::shared_ptr<Connection> &connection, const QString &target, QByteArray firstBytes, bool tunnel)
{
    QTcpSocket *client = connection->client;
    const auto port = m_routes.constFind(target);
    // The route lookup is an exact string match on "host:port".
    if (port == m_routes.constEnd()) {
        client->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        client->disconnectFromHost();
        return;
    }
    auto *upstream = new QTcpSocket(this);
    connection->upstream = upstream;
    connection->pending = std::move(firstBytes);
    // For a tunnel, the 200 is sent only once upstream is reached. The queued bytes are then
    // flushed in one write, and later client data goes straight through in onClientData.
    connect(upstream, &QTcpSocket::connected, this, [connection, tunnel]() {
        if (!connection->client)
            return;
        if (tunnel)
            connection->client->write("HTTP/1.1 200 Connection established\r\n\r\n");
        connection->established = true;
        connection->upstream->write(std::exchange(connection->pending, {}));
    });
    connect(upstream, &QTcpSocket::readyRead, this, [this, connection]() {
        const QByteArray data = connection->upstream->readAll();
        m_seen += data;
        if (connection->client)
            connection->client->write(data);
    });
    // An upstream close closes the client side too.
    connect(upstream, &QTcpSocket::disconnected, this, [connection]() {
        if (connection->client)
            connection->client->disconnectFromHost();
        connection->upstream->deleteLater();
    });
    upstream->connectToHost(QHostAddress::LocalHost, *port);
}

} // namespace quorvane::test

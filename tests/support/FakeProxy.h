#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>

#include <memory>

namespace quorvane::test {

/// An HTTP proxy on 127.0.0.1 and a port the OS picks, running on the creating thread's event loop.
/// It tunnels CONNECT requests and passes plain (absolute-form) requests on in origin-form, each to
/// the loopback port routed for its "host:port"; an unrouted target gets 502. It keeps every byte
/// it relays, so a test can tell what a proxy could read.
class FakeProxy : public QObject
{
public:
    FakeProxy();
    ~FakeProxy() override;

    /// "http://127.0.0.1:<port>".
    [[nodiscard]] QUrl url() const;
    /// Requests for `hostAndPort` ("service.test:443") go to `port` on 127.0.0.1.
    void route(const QString &hostAndPort, quint16 port) { m_routes.insert(hostAndPort, port); }
    /// Answers every CONNECT with `status` (403, 407, ...) and closes, as a proxy that does not let
    /// the client through; 0 tunnels again.
    void refuseTunnels(int status) { m_tunnelRefusal = status; }
    /// The request line of every connection, in arrival order.
    [[nodiscard]] const QStringList &requestLines() const { return m_requestLines; }
    /// Every byte relayed in either direction, the heads included.
    [[nodiscard]] const QByteArray &seen() const { return m_seen; }

private:
    struct Connection;
    void onClientData(const std::shared_ptr<Connection> &connection);
    void open(const std::shared_ptr<Connection> &connection, const QString &target, QByteArray firstBytes, bool tunnel);

    QTcpServer m_server;
    QHash<QString, quint16> m_routes;
    QStringList m_requestLines;
    QByteArray m_seen;
    int m_tunnelRefusal = 0;
};

} // namespace quorvane::test

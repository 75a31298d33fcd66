#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

#include <functional>
#include <utility>

class QTcpSocket;

namespace quorvane::test {

/// A request exactly as it arrived on the wire.
struct RawHttpRequest {
    QByteArray raw; // request line, headers and body, byte for byte
    QByteArray method;
    QByteArray target;
    QList<std::pair<QByteArray, QByteArray>> headers; // in arrival order, names as sent
    QByteArray body;

    /// The first header of that name, matched case-insensitively; empty when absent.
    [[nodiscard]] QByteArray header(const QByteArray &name) const;
    [[nodiscard]] bool hasHeader(const QByteArray &name) const;
    /// Header names in arrival order.
    [[nodiscard]] QList<QByteArray> headerNames() const;
};

/// The scripted answer to every request.
struct RawHttpReply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    bool stall = false; // read the request and never answer
    bool closeWithoutReply = false; // read the request and close the connection
    QList<std::pair<QByteArray, QByteArray>> headers {}; // added to the reply's head
    bool cutShort = false; // announce the whole body, send the head and half of it, close
    bool omitContentLength = false; // the body ends where the connection does
    int trickleMs = 0; // send the body one byte at a time, this many milliseconds apart
    bool keepAlive = false; // leave the connection open for the next request
};

/// A minimal HTTP/1.1 server on 127.0.0.1 and a port the OS picks, running on the creating
/// thread's event loop. Unlike FakeHttpServer it keeps the raw request, so tests can check header
/// order and body bytes exactly. One request per connection (it answers "Connection: close")
/// unless the reply keeps the connection alive.
class RawHttpCaptureServer : public QObject
{
public:
    RawHttpCaptureServer();
    ~RawHttpCaptureServer() override;

    /// "http://127.0.0.1:<port>".
    [[nodiscard]] QUrl baseUrl() const;
    void setReply(RawHttpReply reply) { m_reply = std::move(reply); }
    /// Answers each request with what `responder` returns (in place of the one scripted reply).
    void setResponder(std::function<RawHttpReply(const RawHttpRequest &)> responder)
    {
        m_responder = std::move(responder);
    }
    [[nodiscard]] const QList<RawHttpRequest> &requests() const { return m_requests; }

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void trickle(QTcpSocket *socket, QByteArray rest, int intervalMs);

    QTcpServer m_server;
    RawHttpReply m_reply;
    std::function<RawHttpReply(const RawHttpRequest &)> m_responder;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<RawHttpRequest> m_requests;
};

} // namespace quorvane::test

/*
 * Serves scripted HTTP/1.1 replies on a loopback port and records each request byte for byte. Each
 * accepted socket gets a buffer in m_buffers. onReadyRead appends the incoming bytes and waits for
 * the blank line that ends the head, then for Content-Length bytes of body. It then parses the
 * request, stores it in m_requests and answers with the responder's reply or else the fixed one.
 * The reply's flags choose between stalling, closing at once, keeping the connection, trickling
 * the body, or sending it (whole or half) and closing. A socket leaves m_buffers when it
 * disconnects.
 */
#include "tests/support/RawHttpCaptureServer.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <stdexcept>

namespace quorvane::test {

QByteArray RawHttpRequest::header(const QByteArray &name) const
{
    // A linear scan where the first matching pair wins, so a repeated header returns only its
    // earliest value.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool RawHttpRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QList<QByteArray> RawHttpRequest::headerNames() const
{
    QList<QByteArray> names;
    for (const auto &entry : headers)
        names.append(entry.first);
    return names;
}

RawHttpCaptureServer::RawHttpCaptureServer()
{
    // Port 0 lets the OS pick a free port, which baseUrl reads back. A failure throws, so the test
    // fails at construction instead of later.
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("RawHttpCaptureServer: cannot listen on 127.0.0.1");
    connect(&m_server, &QTcpServer::newConnection, this, &RawHttpCaptureServer::onNewConnection);
}

RawHttpCaptureServer::~RawHttpCaptureServer()
{
    // Each socket is disconnected from this object before it is aborted, so its disconnected
    // handler cannot erase the entry being iterated.
    for (auto it = m_buffers.begin(); it != m_buffers.end(); ++it) {
        it.key()->disconnect(this);
        it.key()->abort();
    }
}

QUrl RawHttpCaptureServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
}

void RawHttpCaptureServer::onNewConnection()
{
    // One newConnection signal can stand for several queued sockets, so the loop drains them all.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        m_buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket]() {
            // deleteLater, not delete, because this runs inside the socket's own signal.
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void RawHttpCaptureServer::onReadyRead(QTcpSocket *socket)
{
    // A socket already removed on disconnect is ignored.
    auto it = m_buffers.find(socket);
    if (it == m_buffers.end())
        return;
    QByteArray &buffer = *it;
    buffer.append(socket->readAll());

    // Until "\r\n\r\n" arrives the head is incomplete; the bytes stay buffered for the next
    // readyRead.
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    // Splitting on '\n' leaves a trailing '\r' on each line, which the header loop strips.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    RawHttpRequest request;
    // "GET /a HTTP/1.1" gives method "GET" and target "/a"; value() yields empty bytes when a part
    // is missing.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    qsizetype contentLength = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        const qsizetype colon = line.indexOf(':');
        // Lines without a colon, or starting with one, are not headers and are skipped.
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon);
        const QByteArray value = line.mid(colon + 1).trimmed();
        request.headers.append({ name, value });
        // The last Content-Length wins; a non-numeric value gives 0.
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            contentLength = value.toLongLong();
    }
    // If the head ends at index 40, the body starts at 44, and with Content-Length 5 the buffer
    // needs 49 bytes before the request counts as whole.
    const qsizetype bodyStart = headerEnd + 4;
    if (buffer.size() < bodyStart + contentLength)
        return;
    request.body = buffer.mid(bodyStart, contentLength);
    request.raw = buffer.left(bodyStart + contentLength);
    // Emptied so the next request on a kept-alive connection is parsed from a fresh buffer.
    buffer.clear();
    m_requests.append(request);

    // A set responder takes precedence over the single scripted reply.
    const RawHttpReply reply = m_responder ? m_responder(request) : m_reply;
    // The request is still recorded; the socket stays open and unanswered.
    if (reply.stall)
        return;
    if (reply.closeWithoutReply) {
        socket->disconnectFromHost();
        return;
    }
    QByteArray response = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
    if (!reply.contentType.isEmpty())
        response += "Content-Type: " + reply.contentType + "\r\n";
    if (!reply.omitContentLength)
        response += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    for (const auto &[name, value] : reply.headers)
        response += name + ": " + value + "\r\n";
    response += reply.keepAlive ? "\r\n" : "Connection: close\r\n\r\n";
    // Keep-alive sends the whole body and ignores trickleMs and cutShort.
    if (reply.keepAlive) {
        socket->write(response + reply.body);
        return;
    }
    // Only the head goes now; trickle sends the body and then closes.
    if (reply.trickleMs > 0) {
        socket->write(response);
        trickle(socket, reply.body, reply.trickleMs);
        return;
    }
    // Content-Length still announces the full body, so a 10-byte body sends 5 bytes and a 7-byte
    // one sends 3 before closing.
    response += reply.cutShort ? reply.body.left(reply.body.size() / 2) : reply.body;
    socket->write(response);
    socket->disconnectFromHost();
}

void RawHttpCaptureServer::trickle(QTcpSocket *socket, QByteArray rest, int intervalMs)
{
    // An empty remainder ends the trickle by closing; an empty body closes at once.
    if (rest.isEmpty()) {
        socket->disconnectFromHost();
        return;
    }
    // The socket can be deleted after a disconnect before the timer fires; the guard turns null
    // then, and the context object stops the callback once the server is gone.
    QPointer<QTcpSocket> guard(socket);
    QTimer::singleShot(intervalMs, this, [this, guard, rest, intervalMs]() {
        if (!guard)
            return;
        guard->write(rest.left(1));
        // Each byte schedules the next, so a body of n bytes takes about n × intervalMs.
        trickle(guard, rest.mid(1), intervalMs);
    });
}

} // namespace quorvane::test

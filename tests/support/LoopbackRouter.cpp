#include "tests/support/LoopbackRouter.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>

#include <memory>
#include <stdexcept>

namespace quorvane::test {

namespace {

QByteArray plainAnswer(int status, const QByteArray &reason, const QByteArray &text)
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Type: text/plain\r\nContent-Length: "
        + QByteArray::number(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
}

/// The request with its Connection headers replaced by "Connection: close": each backend
/// answers one request and ends the connection, which is how the router knows the answer is over.
QByteArray askingToClose(const QByteArray &request, qsizetype headEnd)
{
    QByteArray head;
    for (const QByteArray &line : request.left(headEnd).split('\n')) {
        if (!line.trimmed().toLower().startsWith("connection:"))
            head += (line.endsWith('\r') ? line.chopped(1) : line) + "\r\n";
    }
    return head + "Connection: close\r\n\r\n" + request.mid(headEnd + 4);
}

} // namespace

LoopbackRouter::LoopbackRouter(quint16 port, QObject *parent)
    : QObject(parent)
{
    if (!m_server.listen(QHostAddress::LocalHost, port))
        throw std::runtime_error(
            "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + m_server.errorString().toStdString());
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackRouter::onConnection);
}

LoopbackRouter::~LoopbackRouter()
{
    m_server.close();
    // Connections still open are the server's children, which would otherwise go only after the
    // members their handlers use: they go first.
    qDeleteAll(m_server.findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly));
}

QUrl LoopbackRouter::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
}

void LoopbackRouter::route(const QString &prefix, const QUrl &backend)
{
    m_routes.append({ prefix, backend });
}

QUrl LoopbackRouter::backendFor(const QString &path) const
{
    QUrl chosen;
    qsizetype longest = -1;
    for (const auto &[prefix, backend] : m_routes) {
        if (path.startsWith(prefix) && prefix.size() > longest) {
            longest = prefix.size();
            chosen = backend;
        }
    }
    return chosen;
}

void LoopbackRouter::onConnection()
{
    while (QTcpSocket *client = m_server.nextPendingConnection()) {
        m_pending.insert(client, {});
        connect(client, &QTcpSocket::readyRead, this, [this, client]() { onClientReadable(client); });
        connect(client, &QTcpSocket::disconnected, this, [this, client]() {
            m_pending.remove(client);
            client->deleteLater();
        });
    }
}

void LoopbackRouter::onClientReadable(QTcpSocket *client)
{
    const auto pending = m_pending.find(client);
    if (pending == m_pending.end()) {
        client->readAll(); // one request per connection: anything after it is not read
        return;
    }
    QByteArray &buffer = *pending;
    buffer += client->readAll();
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    qsizetype contentLength = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0 && lines[i].left(colon).trimmed().compare("Content-Length", Qt::CaseInsensitive) == 0)
            contentLength = lines[i].mid(colon + 1).trimmed().toLongLong();
    }
    if (buffer.size() < headEnd + 4 + contentLength)
        return;

    const QByteArray request = buffer.left(headEnd + 4 + contentLength);
    m_pending.erase(pending);
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    const QByteArray method = requestLine.value(0);
    const QByteArray target = requestLine.value(1);
    const qsizetype query = target.indexOf('?');
    const QUrl backend = backendFor(QString::fromUtf8(query < 0 ? target : target.left(query)));
    if (onRequest)
        onRequest(method, target, backend);
    if (backend.isEmpty()) {
        client->write(plainAnswer(404, "Not Found", "no fake serves this path\n"));
        client->disconnectFromHost();
        return;
    }
    forward(client, askingToClose(request, headEnd), backend);
}

void LoopbackRouter::forward(QTcpSocket *client, const QByteArray &request, const QUrl &backend)
{
    // A child of the client: it goes when the client's connection does.
    auto *upstream = new QTcpSocket(client);
    auto answered = std::make_shared<bool>(false);
    QPointer<QTcpSocket> guard(client);
    connect(upstream, &QTcpSocket::connected, upstream, [upstream, request]() { upstream->write(request); });
    connect(upstream, &QTcpSocket::readyRead, upstream, [upstream, guard, answered]() {
        *answered = true;
        if (guard)
            guard->write(upstream->readAll());
    });
    connect(upstream, &QTcpSocket::disconnected, upstream, [upstream, guard, answered]() {
        if (!guard)
            return;
        const QByteArray rest = upstream->readAll();
        if (!rest.isEmpty())
            *answered = true;
        guard->write(rest);
        if (!*answered)
            guard->write(plainAnswer(502, "Bad Gateway", "the fake closed the connection without an answer\n"));
        guard->disconnectFromHost();
    });
    connect(upstream, &QTcpSocket::errorOccurred, upstream, [upstream, guard, answered](QAbstractSocket::SocketError) {
        // A backend that could not be reached at all: the closing of one that did answer is
        // handled by `disconnected`.
        if (!guard || upstream->state() != QAbstractSocket::UnconnectedState || *answered)
            return;
        if (upstream->error() == QAbstractSocket::RemoteHostClosedError)
            return;
        *answered = true;
        guard->write(plainAnswer(502, "Bad Gateway", "the fake cannot be reached\n"));
        guard->disconnectFromHost();
    });
    upstream->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(backend.port()));
}

} // namespace quorvane::test

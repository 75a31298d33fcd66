#include "tests/support/FakeHttpServer.h"

#include "tests/support/TestTlsIdentity.h"

#include <httplib.h>

#include <QUrlQuery>

namespace quorvane::test {

// An empty value and an absent header both give an empty array; `hasHeader` tells them apart.
QByteArray RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool RecordedRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

FakeHttpServer::FakeHttpServer()
    : FakeHttpServer(std::make_unique<httplib::Server>(), QStringLiteral("http"))
{ }

FakeHttpServer::FakeHttpServer(const TestTlsIdentity &identity)
    : FakeHttpServer(std::make_unique<httplib::SSLServer>(identity.certificatePath().toLocal8Bit().constData(),
                         identity.keyPath().toLocal8Bit().constData()),
        QStringLiteral("https"))
{ }

FakeHttpServer::FakeHttpServer(std::unique_ptr<httplib::Server> server, QString scheme)
    : m_server(std::move(server))
    , m_scheme(std::move(scheme))
{
    // Runs on httplib's threads. The request is stored before dispatching, so it shows in
    // `requests()` even when its reply is delayed or dropped.
    auto handler = [this](const httplib::Request &req, httplib::Response &res) {
        RecordedRequest recorded;
        recorded.method = QString::fromStdString(req.method);
        recorded.path = QString::fromStdString(req.path);
        recorded.target = QString::fromStdString(req.target);
        for (const auto &[key, value] : req.params)
            recorded.query.insert(QString::fromStdString(key), QString::fromStdString(value));
        // httplib keeps headers in a sorted multimap: arrival order is not available, so the
        // order here is by name. Tests that check header order parse the raw request instead.
        for (const auto &[key, value] : req.headers)
            recorded.headers.append({QByteArray::fromStdString(key), QByteArray::fromStdString(value)});
        recorded.body = QByteArray::fromStdString(req.body);
        {
            std::lock_guard lock(m_mutex);
            m_requests.append(recorded);
        }
        const FakeReply reply = dispatch(recorded);
        if (reply.delay.count() > 0)
            std::this_thread::sleep_for(reply.delay);
        if (reply.dropConnection) {
            // The provider refuses to write any of the 1024 bytes it announces, so httplib gives
            // up on the connection without delivering a body.
            res.set_content_provider(
                1024, "application/octet-stream", [](size_t, size_t, httplib::DataSink &) { return false; });
            return;
        }
        res.status = reply.status;
        for (const auto &[key, value] : reply.headers)
            res.set_header(key.toStdString(), value.toStdString());
        if (reply.trickle.count() > 0) {
            // Each provider call sleeps one pace and writes the byte at `offset`: a 5-byte body
            // with a 100 ms trickle takes about 500 ms.
            res.set_content_provider(size_t(reply.body.size()), reply.contentType.toStdString(),
                [body = reply.body, pace = reply.trickle](size_t offset, size_t, httplib::DataSink &sink) {
                    std::this_thread::sleep_for(pace);
                    return sink.write(body.constData() + offset, 1);
                });
            return;
        }
        res.set_content(reply.body.toStdString(), reply.contentType.toStdString());
    };
    // The ".*" pattern takes every path, so all routing happens in `dispatch`.
    m_server->Get(".*", handler);
    m_server->Post(".*", handler);
    m_server->Put(".*", handler);
    m_server->Patch(".*", handler);
    m_server->Delete(".*", handler);
    m_server->set_keep_alive_max_count(100);
    // Binds to a port the OS picks and returns it; the loop below makes the constructor return
    // only once the server thread is listening.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this]() { m_server->listen_after_bind(); });
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHttpServer::~FakeHttpServer()
{
    // `stop()` makes `listen_after_bind` return, so the join below ends.
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

QUrl FakeHttpServer::baseUrl() const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(m_scheme).arg(m_port));
}

void FakeHttpServer::on(const QString &method, const QString &path, Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_handlers[{method, path}] = std::move(handler);
}

void FakeHttpServer::onPrefix(const QString &method, const QString &prefix, Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_prefixHandlers[{method, prefix}] = std::move(handler);
}

void FakeHttpServer::reply(const QString &method, const QString &path, FakeReply reply)
{
    on(method, path, [reply](const RecordedRequest &) { return reply; });
}

// The vector and index are shared by every copy of the handler. With replies A and B, calls give
// A, B, B, B: the index keeps growing and `min` holds it on the last reply.
void FakeHttpServer::replySequence(const QString &method, const QString &path, std::vector<FakeReply> replies)
{
    auto shared = std::make_shared<std::vector<FakeReply>>(std::move(replies));
    auto index = std::make_shared<std::size_t>(0);
    on(method, path, [shared, index](const RecordedRequest &) {
        const std::size_t i = std::min(*index, shared->size() - 1);
        ++*index;
        return shared->at(i);
    });
}

QList<RecordedRequest> FakeHttpServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

// Matches the path without its query, exactly.
QList<RecordedRequest> FakeHttpServer::requestsTo(const QString &path) const
{
    std::lock_guard lock(m_mutex);
    QList<RecordedRequest> out;
    for (const auto &r : m_requests) {
        if (r.path == path)
            out.append(r);
    }
    return out;
}

void FakeHttpServer::clearRequests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

// For prefixes "/a" and "/a/b", a request to "/a/b/c" goes to "/a/b". The handler is copied under
// the mutex and called after it is released, so a slow handler holds nothing up and a handler may
// call `on()` or `requests()` without a deadlock.
FakeReply FakeHttpServer::dispatch(const RecordedRequest &request)
{
    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_handlers.find({request.method, request.path});
        if (it != m_handlers.end()) {
            handler = it->second;
        } else {
            qsizetype longest = -1;
            for (const auto &[key, candidate] : m_prefixHandlers) {
                if (key.first == request.method && request.path.startsWith(key.second) && key.second.size() > longest) {
                    longest = key.second.size();
                    handler = candidate;
                }
            }
        }
        if (!handler)
            return FakeReply::json(404, QByteArray("{\"error\":\"not_found\"}"));
    }
    return handler(request);
}

} // namespace quorvane::test

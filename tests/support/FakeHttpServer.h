#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace quorvane::test {

/// A request as the fake server received it.
struct RecordedRequest {
    QString method;
    QString path; // without the query
    QString target; // path and query exactly as sent
    QMap<QString, QString> query;
    QList<std::pair<QByteArray, QByteArray>> headers; // in arrival order, names as sent
    QByteArray body;

    /// The first header of that name, matched case-insensitively; empty when absent.
    [[nodiscard]] QByteArray header(const QByteArray &name) const;
    [[nodiscard]] bool hasHeader(const QByteArray &name) const;
};

/// A scripted reply.
struct FakeReply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<std::pair<QByteArray, QByteArray>> headers;
    std::chrono::milliseconds delay { 0 };
    // Sends the body one byte at a time, this far apart (on the server's own thread, so that the
    // pace holds whatever the thread that waits for the reply is doing).
    std::chrono::milliseconds trickle { 0 };
    bool dropConnection = false; // close the connection without a reply

    static FakeReply json(int status, const QByteArray &body)
    {
        FakeReply reply;
        reply.status = status;
        reply.body = body;
        return reply;
    }
};

class TestTlsIdentity;

/// An HTTP server on 127.0.0.1 and a port the OS picks, on its own thread. It records every
/// request and answers from scripted handlers (by method and path), else 404.
class FakeHttpServer
{
public:
    using Handler = std::function<FakeReply(const RecordedRequest &)>;

    FakeHttpServer();
    /// The same over TLS with `identity`'s certificate ("https://127.0.0.1:<port>").
    explicit FakeHttpServer(const TestTlsIdentity &identity);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer &) = delete;
    FakeHttpServer &operator=(const FakeHttpServer &) = delete;

    /// Base URL "http://127.0.0.1:<port>" (https for a TLS server).
    [[nodiscard]] QUrl baseUrl() const;
    [[nodiscard]] int port() const { return m_port; }

    /// Answers `method` `path` (exact path, query ignored) with `handler`; later calls replace earlier ones.
    void on(const QString &method, const QString &path, Handler handler);
    /// Answers every `method` request whose path starts with `prefix` and that no exact path
    /// handler takes; of several prefixes the longest wins.
    void onPrefix(const QString &method, const QString &prefix, Handler handler);
    /// Answers with the same reply every time.
    void reply(const QString &method, const QString &path, FakeReply reply);
    /// Answers with the given replies in turn; the last one repeats.
    void replySequence(const QString &method, const QString &path, std::vector<FakeReply> replies);

    [[nodiscard]] QList<RecordedRequest> requests() const;
    [[nodiscard]] QList<RecordedRequest> requestsTo(const QString &path) const;
    void clearRequests();

private:
    explicit FakeHttpServer(std::unique_ptr<httplib::Server> server, QString scheme);
    FakeReply dispatch(const RecordedRequest &request);

    std::unique_ptr<httplib::Server> m_server;
    QString m_scheme;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    QList<RecordedRequest> m_requests;
    std::map<std::pair<QString, QString>, Handler> m_handlers;
    std::map<std::pair<QString, QString>, Handler> m_prefixHandlers;
};

} // namespace quorvane::test

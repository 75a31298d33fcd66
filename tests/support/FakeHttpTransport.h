#pragma once

#include "platform/HttpTransport.h"
#include "platform/HttpTransportError.h"

#include <QList>

#include <coroutine>
#include <functional>
#include <utility>
#include <vector>

namespace quorvane::test {

/// An in-process HTTP transport: records every exchange and answers from a handler, which may
/// throw (platform::HttpTransportError for a transport failure). Without a handler it answers 404.
/// The layer's own rules (credentials, redirects, size limit) still apply around it.
///
/// Replies can be held: the handler answers each exchange as it comes, and the reply waits until
/// `releaseHeld` hands every waiting one to its caller within that one call, in the order they
/// came, as replies that reach the app together. Release every held reply before the transport goes.
class FakeHttpTransport : public platform::HttpTransport
{
public:
    using Handler = std::function<platform::HttpReply(const platform::HttpRequest &)>;

    void setHandler(Handler handler) { m_handler = std::move(handler); }

    /// While true, replies wait for `releaseHeld`; when false they go back at once, as without it.
    void holdReplies(bool hold) { m_holding = hold; }
    void releaseHeld()
    {
        for (const std::coroutine_handle<> &waiting : std::exchange(m_held, {}))
            waiting.resume();
    }
    [[nodiscard]] qsizetype heldReplies() const { return qsizetype(m_held.size()); }

    [[nodiscard]] const QList<platform::HttpRequest> &requests() const { return m_requests; }

    /// A reply with `status`, `body` and the given headers.
    [[nodiscard]] static platform::HttpReply reply(
        int status, QByteArray body = {}, QUrl url = {}, QList<QPair<QByteArray, QByteArray>> headers = {})
    {
        platform::HttpReply result;
        result.data = std::move(body);
        result.response.statusCode = status;
        result.response.url = std::move(url);
        result.response.headers = std::move(headers);
        return result;
    }

protected:
    QCoro::Task<platform::HttpReply> exchange(platform::HttpRequest request, platform::CancellationToken token) override
    {
        m_requests.append(request);
        if (token.isCancelled())
            throw platform::HttpTransportError(platform::HttpTransportError::Kind::cancelled,
                QNetworkReply::OperationCanceledError, QStringLiteral("cancelled"));
        platform::HttpReply answer = m_handler ? m_handler(request) : reply(404, {}, request.url);
        if (m_holding) {
            // A named awaiter: g++ 12 destroys a temporary awaiter of a co_await twice.
            Held held { m_held };
            co_await held;
        }
        co_return answer;
    }

private:
    struct Held {
        std::vector<std::coroutine_handle<>> &waiting;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { waiting.push_back(handle); }
        void await_resume() const noexcept { }
    };

    Handler m_handler;
    bool m_holding = false;
    std::vector<std::coroutine_handle<>> m_held;
    QList<platform::HttpRequest> m_requests;
};

} // namespace quorvane::test

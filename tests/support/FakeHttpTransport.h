#pragma once

#include "TrelvoAccount/client/HttpTransport.h"

#include <QList>

#include <functional>

namespace quorvane::test {

/// An in-process HTTP transport: records every request and answers from a handler, which may
/// throw (trelvo::HttpTransportError for a transport failure). Without a handler it answers 404.
class FakeHttpTransport : public trelvo::HttpTransport
{
public:
    using Handler = std::function<trelvo::SendResult(const trelvo::HttpRequest &)>;

    void setHandler(Handler handler) { m_handler = std::move(handler); }

    QCoro::Task<trelvo::SendResult> send(trelvo::HttpRequest request, trelvo::CancellationToken token) override
    {
        m_requests.append(request);
        token.throwIfCancelled();
        if (!m_handler)
            co_return reply(404, {}, request.url);
        co_return m_handler(request);
    }

    [[nodiscard]] const QList<trelvo::HttpRequest> &requests() const { return m_requests; }

    /// A reply with `status`, `body` and the given headers.
    [[nodiscard]] static trelvo::SendResult reply(
        int status, QByteArray body = {}, QUrl url = {}, QList<QPair<QByteArray, QByteArray>> headers = {})
    {
        trelvo::SendResult result;
        result.data = std::move(body);
        result.response.statusCode = status;
        result.response.url = std::move(url);
        result.response.headers = std::move(headers);
        return result;
    }

private:
    Handler m_handler;
    QList<trelvo::HttpRequest> m_requests;
};

} // namespace quorvane::test

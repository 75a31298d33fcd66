#pragma once

#include "platform/HttpTransport.h"
#include "platform/HttpTransportError.h"

#include <QList>

#include <functional>

namespace quorvane::test {

/// An in-process HTTP transport: records every exchange and answers from a handler, which may
/// throw (platform::HttpTransportError for a transport failure). Without a handler it answers 404.
/// The layer's own rules (credentials, redirects, size limit) still apply around it.
class FakeHttpTransport : public platform::HttpTransport
{
public:
    using Handler = std::function<platform::HttpReply(const platform::HttpRequest &)>;

    void setHandler(Handler handler) { m_handler = std::move(handler); }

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
        if (!m_handler)
            co_return reply(404, {}, request.url);
        co_return m_handler(request);
    }

private:
    Handler m_handler;
    QList<platform::HttpRequest> m_requests;
};

} // namespace quorvane::test

#include "platform/HttpTransport.h"

#include "platform/HttpTransportError.h"
#include "platform/ServiceEndpoints.h"

#include <QMetaObject>

#include <optional>

namespace quorvane::platform {

namespace {

int portOf(const QUrl &url)
{
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

bool isHttp(const QUrl &url)
{
    return url.isValid() && !url.host().isEmpty()
        && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

/// Where a redirect reply points, resolved against the request's URL; nothing for any other reply.
std::optional<QUrl> redirectTarget(const HttpReply &reply, const QUrl &from)
{
    switch (reply.response.statusCode) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
        break;
    default:
        return std::nullopt;
    }
    const std::optional<QByteArray> location = reply.response.header("Location");
    if (!location || location->trimmed().isEmpty())
        return std::nullopt;
    return from.resolved(QUrl::fromEncoded(location->trimmed()));
}

QCoro::Task<> sendAndForget(HttpTransport *transport, HttpRequest request, CancellationToken token)
{
    try {
        (void)co_await transport->send(std::move(request), std::move(token));
    } catch (const HttpTransportError &) {
        // Best effort by the caller's choice: the failure is dropped with the reply.
    }
}

} // namespace

bool HttpTransport::isSameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && portOf(a) == portOf(b);
}

QCoro::Task<HttpReply> HttpTransport::send(HttpRequest request, CancellationToken token)
{
    if (token.isCancelled())
        throw HttpTransportError(HttpTransportError::Kind::cancelled, QNetworkReply::OperationCanceledError,
            QStringLiteral("the request was cancelled before it was sent"));
    if (!isHttp(request.url))
        throw HttpTransportError(HttpTransportError::Kind::invalidRequest, QNetworkReply::ProtocolUnknownError,
            QStringLiteral("not an http or https address"));
    // Checked here and not only by each client: no request with a secret leaves in clear text.
    if (request.hasCredentials() && !isTrustedTransport(request.url))
        throw HttpTransportError(HttpTransportError::Kind::untrustedTransport,
            QNetworkReply::ProtocolInvalidOperationError,
            QStringLiteral("refusing to send credentials over an insecure connection"));

    // Only a plain read may follow a redirect to another origin: nothing it carries is a secret,
    // and repeating it anywhere changes nothing.
    const bool mayLeaveOrigin = (request.method == "GET" || request.method == "HEAD") && !request.hasCredentials();
    for (int redirects = 0;; ++redirects) {
        HttpReply reply = co_await exchange(request, token);
        if (reply.data.size() > request.maxReplyBytes)
            throw HttpTransportError(HttpTransportError::Kind::replyTooLarge, QNetworkReply::UnknownContentError,
                QStringLiteral("the reply is larger than %1 bytes").arg(request.maxReplyBytes));
        const std::optional<QUrl> target = redirectTarget(reply, request.url);
        if (!target) {
            reply.response.url = request.url;
            co_return reply;
        }
        if (!isHttp(*target))
            throw HttpTransportError(HttpTransportError::Kind::redirectRefused, QNetworkReply::InsecureRedirectError,
                QStringLiteral("refusing a redirect to a non-web address"));
        // Elsewhere only over https, so a reply that came over https is never swapped for one in
        // clear text.
        if (!isSameOrigin(*target, request.url)
            && (!mayLeaveOrigin || target->scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0))
            throw HttpTransportError(HttpTransportError::Kind::redirectRefused, QNetworkReply::InsecureRedirectError,
                QStringLiteral("refusing a redirect to another origin"));
        if (redirects >= maxRedirects)
            throw HttpTransportError(HttpTransportError::Kind::redirectRefused, QNetworkReply::TooManyRedirectsError,
                QStringLiteral("too many redirects"));
        const int status = reply.response.statusCode;
        // 303 asks for a GET of the new place; 301 and 302 turn a POST into a GET as every client
        // does. 307 and 308 repeat the request as it was.
        if ((status == 303 && request.method != "HEAD")
            || ((status == 301 || status == 302) && request.method == "POST")) {
            request.method = "GET";
            request.body.clear();
            request.headers.removeIf(
                [](const auto &header) { return header.first.compare("Content-Type", Qt::CaseInsensitive) == 0; });
        }
        request.url = *target;
    }
}

void HttpTransport::sendDetached(HttpRequest request, CancellationToken token)
{
    QMetaObject::invokeMethod(
        this,
        [this, request = std::move(request), token]() mutable {
            // Detached: the task runs to its end on its own.
            (void)sendAndForget(this, std::move(request), std::move(token));
        },
        Qt::QueuedConnection);
}

} // namespace quorvane::platform

/*
 * Sends one HttpRequest through a QNetworkAccessManager as a coroutine. It builds a
 * QNetworkRequest with the transfer time-out, same-origin redirects and raw headers, then issues a
 * GET or a custom-verb request. If the token is cancelled while it waits, the reply is aborted. A
 * finished reply that carries an HTTP status becomes a SendResult whatever that status is; any
 * other outcome is thrown as an HttpTransportError.
 */
#include "TrelvoAccount/client/QNetworkHttpTransport.h"

#include "TrelvoAccount/client/HttpTransportError.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

namespace trelvo {

namespace {

// Frees the reply with deleteLater, so it is released on a later event-loop pass and not while the
// coroutine is still resuming from it.
struct DeleteLater {
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};

/// Whether the reply is an HTTP reply: it has a status, and any error it reports is one that
/// the network layer derived from that status (content, protocol and server errors), not a
/// failed connection, a time-out or an abort.
bool isHttpReply(const QNetworkReply &reply)
{
    // No status means no HTTP response arrived at all, for example when the connection failed, so
    // the reply counts as a transport failure.
    if (!reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return false;
    const auto error = reply.error();
    // Example: a 404 reply reports ContentNotFoundError, which lies in this range, so it is
    // returned as a result instead of being thrown.
    return error == QNetworkReply::NoError || error >= QNetworkReply::ContentAccessDenied;
}

} // namespace

QNetworkHttpTransport::QNetworkHttpTransport(QNetworkAccessManager *manager)
    : m_manager(manager)
{ }

QCoro::Task<SendResult> QNetworkHttpTransport::send(HttpRequest request, CancellationToken token)
{
    // The manager is held by a QPointer, so a deleted manager reads as null here and the call
    // fails before any request is built.
    if (!m_manager)
        throw HttpTransportError(QStringLiteral("QNetworkReply"), QNetworkReply::UnknownNetworkError, true,
            QStringLiteral("no network access manager"));
    QNetworkRequest networkRequest(request.url);
    networkRequest.setTransferTimeout(static_cast<int>(request.timeout.count()));
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    for (const auto &[name, value] : request.headers)
        networkRequest.setRawHeader(name, value);

    // Only a GET without a body uses get(). Every other method, and a GET that has a body, goes
    // through sendCustomRequest with the verb as given.
    std::unique_ptr<QNetworkReply, DeleteLater> reply(request.body.isEmpty() && request.method == "GET"
            ? m_manager->get(networkRequest)
            : m_manager->sendCustomRequest(networkRequest, request.method, request.body));
    // The cancel callback may run after the reply is gone, so it captures a QPointer and checks it
    // before aborting.
    QPointer<QNetworkReply> guard(reply.get());
    const auto callback = token.onCancel([guard] {
        if (guard)
            guard->abort();
    });
    // A reply that has already finished is read without suspending.
    if (!reply->isFinished())
        co_await reply.get();
    // Detached once the reply is done, so a later cancel no longer reaches it.
    token.removeCallback(callback);

    // A cancellation abort reports OperationCanceledError, which is below the HTTP range, so it is
    // thrown here as a transport error.
    if (!isHttpReply(*reply)) {
        throw HttpTransportError(
            QStringLiteral("QNetworkReply"), static_cast<int>(reply->error()), true, reply->errorString());
    }
    SendResult result;
    result.data = reply->readAll();
    result.response.statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.response.url = reply->url();
    result.response.httpVersion = reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool()
        ? QStringLiteral("HTTP/2")
        : QStringLiteral("HTTP/1.1");
    // Headers are copied as raw name/value pairs, in the order the reply lists them.
    for (const auto &[name, value] : reply->rawHeaderPairs())
        result.response.headers.append({ name, value });
    co_return result;
}

} // namespace trelvo

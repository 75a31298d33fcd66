#include "Quorvane/account/AuthorizedSender.h"

#include "platform/HttpTransport.h"
#include "platform/HttpTransportError.h"

namespace quorvane {

namespace {

const QByteArray kAuthorization = QByteArrayLiteral("Authorization");

// The "Authorization" value `session` would put on a request; empty when it has none.
QByteArray authorizationOf(const AuthorizationHeaders &session)
{
    for (const auto &[name, value] : session) {
        if (name.toUtf8().compare(kAuthorization, Qt::CaseInsensitive) == 0)
            return value.toUtf8();
    }
    return {};
}

QCoro::Task<platform::HttpReply> sendVia(
    QPointer<platform::HttpTransport> transport, platform::HttpRequest request, platform::CancellationToken token)
{
    // The account work before a send may outlast the client's transport (the app quitting).
    if (!transport) {
        throw platform::HttpTransportError(platform::HttpTransportError::Kind::cancelled,
            QNetworkReply::OperationCanceledError, QStringLiteral("the network session is gone"));
    }
    co_return co_await transport->send(std::move(request), std::move(token));
}

} // namespace

bool AuthorizedSender::restamp(platform::HttpRequest &request, const AuthorizationHeaders &session)
{
    if (session.isEmpty())
        return false;
    for (const auto &[name, value] : session) {
        const QByteArray key = name.toUtf8();
        for (auto &header : request.headers) {
            if (header.first.compare(key, Qt::CaseInsensitive) == 0)
                header.second = value.toUtf8();
        }
    }
    return true;
}

QCoro::Task<AuthorizedSender::Reply> AuthorizedSender::send(QPointer<platform::HttpTransport> transport,
    platform::HttpRequest request, AuthorizationHeadersProvider headers, SessionRenewal renewal,
    platform::CancellationToken token)
{
    const auto session = [&headers]() { return headers ? headers() : AuthorizationHeaders {}; };
    const bool authorized = request.hasHeader(kAuthorization);

    // A session close to its end is renewed first, as the account library does for its own
    // requests; a failed refresh sends the session as it is and lets the service decide.
    if (authorized && renewal.refreshIfExpiring) {
        const bool renewed = co_await renewal.refreshIfExpiring();
        if (renewed)
            restamp(request, session());
    }

    Reply result;
    result.reply = co_await sendVia(transport, request, token);
    if (result.reply.response.statusCode != 401 || !authorized || !renewal.recoverRejected)
        co_return result;

    // Refused. When the session in use is still the one refused, the account recovers it (one
    // recovery for every request refused meanwhile, never a refresh of our own next to it);
    // when another request's recovery has already replaced it, the new one is simply used.
    const QByteArray rejected = request.header(kAuthorization);
    AuthorizationHeaders current = session();
    if (current.isEmpty()) {
        // Signed out while the request was out.
        result.sessionEnded = true;
        co_return result;
    }
    if (authorizationOf(current) == rejected) {
        const bool kept = co_await renewal.recoverRejected();
        if (!kept) {
            result.sessionEnded = true;
            co_return result;
        }
        current = session();
        // Kept without a new session (the identity service or the keyring could not be used):
        // the refusal stands.
        if (current.isEmpty() || authorizationOf(current) == rejected)
            co_return result;
    }

    // One resend with the new session; a second refusal goes back to the caller as it came.
    restamp(request, current);
    result.reply = co_await sendVia(transport, std::move(request), std::move(token));
    co_return result;
}

} // namespace quorvane

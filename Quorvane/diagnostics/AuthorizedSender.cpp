#include "Quorvane/diagnostics/AuthorizedSender.h"

#include "platform/HttpTransport.h"
#include "platform/HttpTransportError.h"

namespace quorvane {

namespace {

const QByteArray kAuthorization = QByteArrayLiteral("Authorization");
const QByteArray kAccountId = QByteArrayLiteral("X-Trelvo-Account-Id");

// The value of the header `name` that `session` would put on a request; empty when it has none.
QString valueOf(const AuthorizationHeaders &session, const QByteArray &name)
{
    for (const auto &[key, value] : session) {
        if (key.toUtf8().compare(name, Qt::CaseInsensitive) == 0)
            return value;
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
    platform::CancellationToken token, std::optional<QString> account)
{
    const auto session = [&headers]() { return headers ? headers() : AuthorizationHeaders {}; };
    const bool authorized = request.hasHeader(kAuthorization);
    if (authorized && !account) {
        account = request.hasHeader(kAccountId) ? QString::fromUtf8(request.header(kAccountId))
                                                : valueOf(session(), kAccountId);
    }
    // Only a session of the request's own account may carry it: whatever ran meanwhile (a
    // sign-out, another account's sign-in) the request never goes out under someone else.
    const auto sameAccount = [&account](const AuthorizationHeaders &current) {
        return !current.isEmpty() && valueOf(current, kAccountId) == *account;
    };
    Reply result;
    const auto ended = [&result, &request]() {
        result.sessionEnded = true;
        if (result.reply.response.statusCode == 0) {
            // Not sent at all: answered as the service answers a session it does not hold.
            result.reply.response.statusCode = 401;
            result.reply.response.url = request.url;
        }
        return result;
    };

    // A session close to its end is renewed first, as the account library does for its own
    // requests; a failed refresh sends the session as it is and lets the service decide.
    if (authorized && renewal.refreshIfExpiring) {
        const bool renewed = co_await renewal.refreshIfExpiring();
        if (renewed) {
            const AuthorizationHeaders current = session();
            if (!sameAccount(current))
                co_return ended();
            restamp(request, current);
        }
    }

    result.reply = co_await sendVia(transport, request, token);
    if (result.reply.response.statusCode != 401 || !authorized || !renewal.recoverRejected)
        co_return result;

    // Refused. When the session in use is still the one refused, the account recovers it (one
    // recovery for every request refused meanwhile, never a refresh of our own next to it);
    // when another request's recovery has already replaced it, the new one is simply used.
    const QByteArray rejected = request.header(kAuthorization);
    AuthorizationHeaders current = session();
    // Signed out, or another account signed in, while the request was out.
    if (!sameAccount(current))
        co_return ended();
    if (valueOf(current, kAuthorization).toUtf8() == rejected) {
        const bool kept = co_await renewal.recoverRejected();
        if (!kept)
            co_return ended();
        current = session();
        if (!sameAccount(current))
            co_return ended();
        // Kept without a new session (the identity service or the keyring could not be used):
        // the refusal stands.
        if (valueOf(current, kAuthorization).toUtf8() == rejected)
            co_return result;
    }

    // One resend with the new session; a second refusal goes back to the caller as it came.
    restamp(request, current);
    result.reply = co_await sendVia(transport, std::move(request), std::move(token));
    co_return result;
}

} // namespace quorvane

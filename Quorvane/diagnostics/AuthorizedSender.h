#pragma once

#include "Quorvane/diagnostics/AuthorizationHeaders.h"
#include "Quorvane/diagnostics/SessionRenewal.h"
#include "platform/CancellationToken.h"
#include "platform/HttpRequest.h"
#include "platform/HttpResponse.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <optional>

namespace quorvane {

namespace platform {
class HttpTransport;
}

/// The one rule every client of the maker's cloud follows for a request that carries the
/// signed-in session: refresh a session about to expire before sending, and after a 401 run the
/// account's recovery and resend once with the new session. Each client builds its own request
/// (its headers, their order, its body); a new session only changes the values of the session
/// headers the request already has, in their places, so the bytes stay the client's own.
///
/// A request belongs to one account: a new session is put on it only while it is a session of
/// that same account, compared by account id ("X-Trelvo-Account-Id"), never by token. When
/// another account (or none) is in use by then, the request is not sent again: it ends as a
/// request whose session ended.
class AuthorizedSender
{
public:
    /// The final reply, and whether the session ended on the way: the service refused it and the
    /// recovery signed the app out, so the caller says "sign in again" rather than "try again".
    struct Reply {
        platform::HttpReply reply;
        bool sessionEnded = false;
    };

    /// Sends `request` through `transport`. `headers` gives the session's headers now (empty
    /// while signed out). A request without an "Authorization" header is sent once, as it is.
    /// `account` is the id of the account the request belongs to; by default its
    /// "X-Trelvo-Account-Id" header, else the account of `headers` when the send starts. When a
    /// refresh ahead of expiry leaves another account in use, nothing is sent: the reply is a bare
    /// 401 with `sessionEnded`. Throws what the transport throws; a transport that is gone, or a
    /// `token` cancelled while the session was being renewed, fails as a cancelled exchange.
    [[nodiscard]] static QCoro::Task<Reply> send(QPointer<platform::HttpTransport> transport,
        platform::HttpRequest request, AuthorizationHeadersProvider headers, SessionRenewal renewal,
        platform::CancellationToken token = {}, std::optional<QString> account = std::nullopt);

    /// Gives every header of `session` that `request` already has the session's value, in place.
    /// False, with `request` untouched, when `session` is empty.
    static bool restamp(platform::HttpRequest &request, const AuthorizationHeaders &session);
};

} // namespace quorvane

#pragma once

#include "Quorvane/account/AuthorizationHeaders.h"
#include "Quorvane/account/SessionRenewal.h"
#include "platform/CancellationToken.h"
#include "platform/HttpRequest.h"
#include "platform/HttpResponse.h"

#include <QCoro/QCoroTask>
#include <QPointer>

namespace quorvane {

namespace platform {
class HttpTransport;
}

/// The one rule every client of the maker's cloud follows for a request that carries the
/// signed-in session: refresh a session about to expire before sending, and after a 401 run the
/// account's recovery and resend once with the new session. Each client builds its own request
/// (its headers, their order, its body); a new session only changes the values of the session
/// headers the request already has, in their places, so the bytes stay the client's own.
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
    /// Throws what the transport throws; a transport that is gone, or a `token` cancelled while
    /// the session was being renewed, fails as a cancelled exchange.
    [[nodiscard]] static QCoro::Task<Reply> send(QPointer<platform::HttpTransport> transport,
        platform::HttpRequest request, AuthorizationHeadersProvider headers, SessionRenewal renewal,
        platform::CancellationToken token = {});

    /// Gives every header of `session` that `request` already has the session's value, in place.
    /// False, with `request` untouched, when `session` is empty.
    static bool restamp(platform::HttpRequest &request, const AuthorizationHeaders &session);
};

} // namespace quorvane

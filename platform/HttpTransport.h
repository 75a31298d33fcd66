#pragma once

#include "platform/CancellationToken.h"
#include "platform/HttpRequest.h"
#include "platform/HttpResponse.h"

#include <QCoro/QCoroTask>
#include <QObject>

namespace quorvane::platform {

/// The one HTTP layer every client of the app and the account library sends through. `send`
/// owns the rules all of them share:
/// - a reply with an HTTP status is a reply whatever the status; anything short of a complete
///   reply (no connection, time-out, a connection lost before the reply's end, a cancelled load)
///   throws HttpTransportError with one classification;
/// - a request is never sent twice by the layer itself: retries belong to the callers;
/// - credentials (an "Authorization" header or `carriesCredentials`) go only over https or to a
///   loopback host;
/// - redirects are followed within the request's origin; to another origin only for a GET or HEAD
///   without credentials, and only to https (never from https down to http), so credentials and
///   bodies never reach another host; any other redirect elsewhere fails the request; ten at most;
/// - a reply body larger than the request's limit fails instead of being read into memory;
/// - cancelling the token aborts the exchange, which then fails as a transport error.
///
/// A transport lives on the thread that creates it; `send` is called there, and the transport
/// must outlive the exchanges it runs (destroying it fails them). `sendDetached` may be called
/// from any thread.
class HttpTransport : public QObject
{
public:
    static constexpr int maxRedirects = 10;

    using QObject::QObject;

    /// Sends `request` (following the redirects above) and returns the complete reply.
    QCoro::Task<HttpReply> send(HttpRequest request, CancellationToken token = {});

    /// Sends `request` on the transport's thread and discards the reply or the failure.
    void sendDetached(HttpRequest request, CancellationToken token = {});

    /// Same scheme, host and port (with the scheme's default port filled in).
    [[nodiscard]] static bool isSameOrigin(const QUrl &a, const QUrl &b);

protected:
    /// One exchange on the wire, without redirects or the checks above: the backend's part.
    /// Throws HttpTransportError for anything short of a complete reply, and for a cancelled
    /// token or an exceeded `maxReplyBytes` while the exchange runs.
    virtual QCoro::Task<HttpReply> exchange(HttpRequest request, CancellationToken token) = 0;
};

} // namespace quorvane::platform

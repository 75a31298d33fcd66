#pragma once

#include "TrelvoAccount/client/CancellationToken.h"
#include "TrelvoAccount/client/HttpRequest.h"
#include "TrelvoAccount/client/SendResult.h"

#include <QCoro/QCoroTask>

namespace trelvo {

/// Sends one HTTP request. Any reply that carries an HTTP status is a reply, whatever the
/// status; only a request that got none throws HttpTransportError. Cancelling the token aborts
/// the load, which then fails as a transport error.
class HttpTransport
{
public:
    virtual ~HttpTransport() = default;
    virtual QCoro::Task<SendResult> send(HttpRequest request, CancellationToken token) = 0;
};

} // namespace trelvo

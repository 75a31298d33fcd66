/*
 * Builds the throttle's local refusal as a SendResult that looks like a server reply: the given
 * status and URL, HTTP/1.1, a JSON body naming the reason, and a whole-second Retry-After.
 */
#include "TrelvoAccount/client/IdentityThrottleShortCircuit.h"

#include <cmath>

namespace trelvo::IdentityThrottleShortCircuit {

SendResult response(const QUrl &url, int status, const QString &reason, double retryAfter)
{
    SendResult result;
    result.response.statusCode = status;
    result.response.url = url;
    result.response.httpVersion = QStringLiteral("HTTP/1.1");
    // Rounds up and never goes below one second, and a non-finite delay also gives 1. Example: 0.2
    // gives 1 and 2.3 gives 3.
    const double seconds = std::isfinite(retryAfter) ? std::max(1.0, std::ceil(retryAfter)) : 1.0;
    result.response.headers = {
        { "Content-Type", "application/json" },
        { "Retry-After", QByteArray::number(static_cast<qint64>(seconds)) },
    };
    // The reasons are fixed plain words, so no escaping is needed.
    result.data = "{\"error\":\"client_throttled\",\"reason\":\"" + reason.toUtf8() + "\"}";
    return result;
}

} // namespace trelvo::IdentityThrottleShortCircuit

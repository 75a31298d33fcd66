#pragma once

#include "TrelvoAccount/client/SendResult.h"

#include <QString>
#include <QUrl>

namespace trelvo {

/// The throttle's local refusals, shaped like server replies so callers handle both alike.
namespace IdentityThrottleShortCircuit {
/// `status` with {"error":"client_throttled","reason":<reason>}, "Content-Type: application/json"
/// and "Retry-After" = max(1, ceil(retryAfter)).
[[nodiscard]] SendResult response(const QUrl &url, int status, const QString &reason, double retryAfter);
} // namespace IdentityThrottleShortCircuit

} // namespace trelvo

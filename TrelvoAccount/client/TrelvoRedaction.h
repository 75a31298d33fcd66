#pragma once

#include "TrelvoAccount/client/HttpTransportError.h"
#include "TrelvoAccount/client/TrelvoLogger.h"

#include <QString>

#include <optional>

namespace trelvo {

/// Builders of logger field maps that never carry a query string, a fragment or a token.
namespace TrelvoRedaction {
/// The text up to, not including, its first "?" or "#".
[[nodiscard]] QString endpoint(const QString &text);
/// {"endpoint", "class": "decode", "field"?}.
[[nodiscard]] TrelvoLogFields decodeFailure(const QString &endpoint, const std::optional<QString> &field = {});
/// {"endpoint", "class": "transport", "error_domain", "error_code", "url_error"?}.
[[nodiscard]] TrelvoLogFields transportFailure(const QString &endpoint, const HttpTransportError &error);
} // namespace TrelvoRedaction

} // namespace trelvo

#pragma once

#include "TrelvoAccount/client/HttpResponse.h"
#include "TrelvoAccount/client/TrelvoDeprecationNotice.h"

#include <QList>
#include <QString>

namespace trelvo {

/// Reads the "Trelvo-Deprecation" reply header: notices separated by "," (no quoting), each made
/// of ";"-separated parts, the first being the kind ("endpoint" or "client").
namespace TrelvoDeprecationParser {
inline const QByteArray headerName = "Trelvo-Deprecation";

/// The notices in header order; unreadable notices are left out. Never fails.
[[nodiscard]] QList<TrelvoDeprecationNotice> parse(const QString &headerValue);
} // namespace TrelvoDeprecationParser

/// The notices of a reply's "Trelvo-Deprecation" header; empty when it has none.
[[nodiscard]] QList<TrelvoDeprecationNotice> trelvoDeprecationNotices(const HttpResponse &response);

} // namespace trelvo

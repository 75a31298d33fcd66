#pragma once

#include "TrelvoAccount/client/HttpResponse.h"
#include "TrelvoAccount/client/TrelvoDeprecationNotice.h"
#include "TrelvoAccount/client/TrelvoError.h"
#include "TrelvoAccount/client/TrelvoLogger.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace trelvo {

/// What every identity-service reply goes through before its status is looked at: its
/// deprecation notices reach the hook, a notice demanding a newer app version becomes
/// `requiresUpgrade`, and status 426 becomes `clientKilled`.
namespace TrelvoDeprecationHandling {
using NoticeHook = std::function<void(const QList<TrelvoDeprecationNotice> &notices)>;

/// Calls `hook` with all notices (when there are any), logs, and returns the error the reply
/// raises, if any. `endpoint` is the request path, used only in log fields.
[[nodiscard]] std::optional<TrelvoError> evaluate(const HttpResponse &response, const QString &endpoint,
    const QString &clientVersion, const NoticeHook &hook, const TrelvoLogger &logger);

/// `evaluate`, throwing the error it returns.
void handleDeprecationHeaders(const HttpResponse &response, const QString &endpoint, const QString &clientVersion,
    const NoticeHook &hook, const TrelvoLogger &logger);
} // namespace TrelvoDeprecationHandling

} // namespace trelvo

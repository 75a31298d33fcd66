/*
 * Resolves an identity-service path against its base URL through the shared join helper.
 */
#include "TrelvoAccount/telemetry/IdentityEndpoints.h"

#include "platform/ServiceEndpoints.h"

namespace trelvo::IdentityEndpoints {

QUrl url(const QUrl &base, const QString &path)
{
    return quorvane::platform::joinUrl(base, path);
}

} // namespace trelvo::IdentityEndpoints

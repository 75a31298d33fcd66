/*
 * Converts a library-version policy to and from a JSON object, one TrelvoJSON helper call per
 * field, under camelCase keys.
 */
#include "TrelvoAccount/client/LibVersionPolicy.h"

#include "TrelvoAccount/client/TrelvoJSON.h"

namespace trelvo {

QJsonObject LibVersionPolicy::toJson() const
{
    QJsonObject object;
    TrelvoJSON::insertIfPresent(object, QStringLiteral("minVersion"), minVersion);
    TrelvoJSON::insertIfPresent(object, QStringLiteral("currentVersion"), currentVersion);
    TrelvoJSON::insertIfPresent(object, QStringLiteral("replacement"), replacement);
    TrelvoJSON::insertIfPresent(object, QStringLiteral("reason"), reason);
    // expires is the one date-valued field, so it is read back with optionalDate rather than
    // optionalString.
    TrelvoJSON::insertIfPresent(object, QStringLiteral("expires"), expires);
    return object;
}

LibVersionPolicy LibVersionPolicy::fromJson(const QJsonObject &object)
{
    // Each key here must match its key in toJson exactly, or a written policy would lose that
    // field when read back.
    LibVersionPolicy policy;
    policy.minVersion = TrelvoJSON::optionalString(object, QStringLiteral("minVersion"));
    policy.currentVersion = TrelvoJSON::optionalString(object, QStringLiteral("currentVersion"));
    policy.replacement = TrelvoJSON::optionalString(object, QStringLiteral("replacement"));
    policy.reason = TrelvoJSON::optionalString(object, QStringLiteral("reason"));
    policy.expires = TrelvoJSON::optionalDate(object, QStringLiteral("expires"));
    return policy;
}

} // namespace trelvo

/*
 * Encodes and decodes the identity service's session reply using snake_case keys. Optional members
 * are written only when set and are read back through the optional readers. The library version
 * policy is a nested object with its own coder, and the account id goes through TrelvoAccountID.
 */
#include "TrelvoAccount/client/TasResponse.h"

#include "TrelvoAccount/client/TrelvoJSON.h"

namespace trelvo {

QJsonObject TasResponse::toJson() const
{
    // The required members are written unconditionally, so an empty tas or email still appears as
    // an empty string. The account id is written as a bare string.
    QJsonObject object {
        { QStringLiteral("ok"), ok },
        { QStringLiteral("tas"), tas },
        { QStringLiteral("expires_at"), TrelvoJSON::formatDate(expiresAt) },
        { QStringLiteral("trelvo_account_id"), trelvoAccountId.toJson() },
        { QStringLiteral("email"), email },
        { QStringLiteral("app_slug"), appSlug },
    };
    TrelvoJSON::insertIfPresent(object, QStringLiteral("session_token"), sessionToken);
    TrelvoJSON::insertIfPresent(object, QStringLiteral("refresh_token"), refreshToken);
    TrelvoJSON::insertIfPresent(object, QStringLiteral("expires_in"), expiresIn);
    TrelvoJSON::insertIfPresent(object, QStringLiteral("platform"), platform);
    TrelvoJSON::insertIfPresent(object, QStringLiteral("app_data_token"), appDataToken);
    TrelvoJSON::insertIfPresent(object, QStringLiteral("app_data_token_expires_at"), appDataTokenExpiresAt);
    // No policy means no key at all, so fromJson leaves libVersionPolicy empty and the round trip
    // compares equal.
    if (libVersionPolicy)
        object.insert(QStringLiteral("trelvo_lib_version"), libVersionPolicy->toJson());
    return object;
}

TasResponse TasResponse::fromJson(const QJsonObject &object)
{
    TasResponse reply;
    reply.ok = TrelvoJSON::requiredBool(object, QStringLiteral("ok"));
    reply.tas = TrelvoJSON::requiredString(object, QStringLiteral("tas"));
    reply.sessionToken = TrelvoJSON::optionalString(object, QStringLiteral("session_token"));
    reply.refreshToken = TrelvoJSON::optionalString(object, QStringLiteral("refresh_token"));
    // expires_in is only carried along with the reply; the expiry member is filled from expires_at
    // below.
    reply.expiresIn = TrelvoJSON::optionalInteger(object, QStringLiteral("expires_in"));
    reply.expiresAt = TrelvoJSON::requiredDate(object, QStringLiteral("expires_at"));
    // The key is passed along so that a non-string id raises a decoding error that names it.
    const QString idKey = QStringLiteral("trelvo_account_id");
    reply.trelvoAccountId = TrelvoAccountID::fromJson(TrelvoJSON::required(object, idKey), idKey);
    reply.email = TrelvoJSON::requiredString(object, QStringLiteral("email"));
    reply.appSlug = TrelvoJSON::requiredString(object, QStringLiteral("app_slug"));
    reply.platform = TrelvoJSON::optionalString(object, QStringLiteral("platform"));
    reply.appDataToken = TrelvoJSON::optionalString(object, QStringLiteral("app_data_token"));
    reply.appDataTokenExpiresAt = TrelvoJSON::optionalDate(object, QStringLiteral("app_data_token_expires_at"));
    // A policy key that is absent is allowed, but one whose value is not an object fails the whole
    // reply.
    if (auto policy = TrelvoJSON::optional(object, QStringLiteral("trelvo_lib_version"))) {
        if (!policy->isObject())
            throw TrelvoDecodingError(QStringLiteral("Expected an object for key \"trelvo_lib_version\""));
        reply.libVersionPolicy = LibVersionPolicy::fromJson(policy->toObject());
    }
    return reply;
}

} // namespace trelvo

/*
 * Converts the persisted session to and from a JSON object. Dates go through TrelvoJSON's date
 * format, and the nested account is handled by TrelvoAccount's own coder.
 */
#include "TrelvoAccount/client/StoredSession.h"

#include "TrelvoAccount/client/TrelvoJSON.h"

namespace trelvo {

QJsonObject StoredSession::toJson() const
{
    QJsonObject object {
        { QStringLiteral("tas"), tas },
        { QStringLiteral("expiresAt"), TrelvoJSON::formatDate(expiresAt) },
        { QStringLiteral("account"), account.toJson() },
        { QStringLiteral("appSlug"), appSlug },
        { QStringLiteral("issuedAt"), TrelvoJSON::formatDate(issuedAt) },
    };
    // The refresh token gets a key only when the session has one, and fromJson reads it back with
    // optionalString.
    TrelvoJSON::insertIfPresent(object, QStringLiteral("refreshToken"), refreshToken);
    return object;
}

StoredSession StoredSession::fromJson(const QJsonObject &object)
{
    StoredSession session;
    session.tas = TrelvoJSON::requiredString(object, QStringLiteral("tas"));
    session.refreshToken = TrelvoJSON::optionalString(object, QStringLiteral("refreshToken"));
    session.expiresAt = TrelvoJSON::requiredDate(object, QStringLiteral("expiresAt"));
    const QJsonValue account = TrelvoJSON::required(object, QStringLiteral("account"));
    // Checked here because TrelvoAccount::fromJson takes an object, and Qt's toObject would turn
    // any other type into an empty one.
    if (!account.isObject())
        throw TrelvoDecodingError(QStringLiteral("Expected an object for key \"account\""));
    session.account = TrelvoAccount::fromJson(account.toObject());
    session.appSlug = TrelvoJSON::requiredString(object, QStringLiteral("appSlug"));
    session.issuedAt = TrelvoJSON::requiredDate(object, QStringLiteral("issuedAt"));
    // Reached only when every required key decoded; any failure throws before a session is
    // returned.
    return session;
}

} // namespace trelvo

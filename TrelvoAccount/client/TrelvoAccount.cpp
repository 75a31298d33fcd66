/*
 * Converts an account record to and from JSON with snake_case keys. Providers travel as a list of
 * raw strings, mapped through trelvoProviderRawValue one way and trelvoProviderFromRawValue the
 * other.
 */
#include "TrelvoAccount/client/TrelvoAccount.h"

#include "TrelvoAccount/client/TrelvoJSON.h"

#include <QJsonArray>

namespace trelvo {

QJsonObject TrelvoAccount::toJson() const
{
    QJsonObject object {
        { QStringLiteral("trelvo_account_id"), trelvoAccountId.toJson() },
        { QStringLiteral("email_primary"), emailPrimary },
    };
    // Absent providers emit no key, while an empty list emits [], so the difference between absent
    // and empty survives a round trip.
    if (providers) {
        QJsonArray list;
        for (auto provider : *providers)
            list.append(trelvoProviderRawValue(provider));
        object.insert(QStringLiteral("providers"), list);
    }
    return object;
}

TrelvoAccount TrelvoAccount::fromJson(const QJsonObject &object)
{
    TrelvoAccount account;
    const QString idKey = QStringLiteral("trelvo_account_id");
    account.trelvoAccountId = TrelvoAccountID::fromJson(TrelvoJSON::required(object, idKey), idKey);
    account.emailPrimary = TrelvoJSON::requiredString(object, QStringLiteral("email_primary"));
    if (auto value = TrelvoJSON::optional(object, QStringLiteral("providers"))) {
        if (!value->isArray())
            throw TrelvoDecodingError(QStringLiteral("Expected a list for key \"providers\""));
        QList<TrelvoProvider> list;
        for (const QJsonValue &item : value->toArray()) {
            // Each item must be a string, checked by toString under the "providers" key, and must
            // map to a known provider.
            const auto provider = trelvoProviderFromRawValue(TrelvoJSON::toString(item, QStringLiteral("providers")));
            if (!provider)
                throw TrelvoDecodingError(QStringLiteral("Unknown provider \"%1\"").arg(item.toString()));
            list.append(*provider);
        }
        // Assigned only after every item has decoded, so a failure never leaves a partial list on
        // the account.
        account.providers = list;
    }
    return account;
}

} // namespace trelvo

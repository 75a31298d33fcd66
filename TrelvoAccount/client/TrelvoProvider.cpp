/*
 * Maps each sign-in provider to its wire text and back. The reverse lookup tries every enumerator
 * through trelvoProviderRawValue, so the two directions stay consistent.
 */
#include "TrelvoAccount/client/TrelvoProvider.h"

namespace trelvo {

QString trelvoProviderRawValue(TrelvoProvider provider)
{
    switch (provider) {
    case TrelvoProvider::password:
        return QStringLiteral("password");
    case TrelvoProvider::emailLink:
        return QStringLiteral("email-link");
    case TrelvoProvider::google:
        return QStringLiteral("google.com");
    case TrelvoProvider::apple:
        return QStringLiteral("apple.com");
    case TrelvoProvider::passkey:
        return QStringLiteral("passkey");
    }
    // Only a value outside the enumerators reaches this line, and its empty text matches no
    // provider on the reverse lookup.
    return {};
}

std::optional<TrelvoProvider> trelvoProviderFromRawValue(const QString &raw)
{
    // The match is exact and case-sensitive, so "Google.com" and "" both give no provider.
    for (auto provider : { TrelvoProvider::password, TrelvoProvider::emailLink, TrelvoProvider::google,
             TrelvoProvider::apple, TrelvoProvider::passkey }) {
        if (trelvoProviderRawValue(provider) == raw)
            return provider;
    }
    return std::nullopt;
}

} // namespace trelvo

/*
 * Converts each AuthScheme to its raw text and back; the reverse lookup is built on the forward
 * mapping, so the two always agree.
 */
#include "TrelvoAccount/client/AuthScheme.h"

namespace trelvo {

QString authSchemeRawValue(AuthScheme scheme)
{
    switch (scheme) {
    case AuthScheme::aswas:
        return QStringLiteral("aswas");
    case AuthScheme::loopback:
        return QStringLiteral("loopback");
    case AuthScheme::systemBrowser:
        return QStringLiteral("systemBrowser");
    }
    return {};
}

std::optional<AuthScheme> authSchemeFromRawValue(const QString &raw)
{
    // Unknown text, or text in a different case, matches no scheme.
    for (auto scheme : { AuthScheme::aswas, AuthScheme::loopback, AuthScheme::systemBrowser }) {
        if (authSchemeRawValue(scheme) == raw)
            return scheme;
    }
    return std::nullopt;
}

} // namespace trelvo

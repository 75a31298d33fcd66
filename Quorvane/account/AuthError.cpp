/*
 * Supplies the sign-in error's user-facing texts and turns account-library errors into case-name
 * strings for analytics and logs. The three-kind error caches its description as UTF-8 at
 * construction so what() can return a stable pointer.
 */
#include "Quorvane/account/AuthError.h"

namespace quorvane {

namespace {

// Backslashes are escaped before quotes so the backslashes added for quotes are not doubled again:
// input a"b yields "a\"b".
QString quoted(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString optionalText(const std::optional<QString> &text)
{
    return text ? quoted(*text) : QStringLiteral("nil");
}

} // namespace

// m_what is built from errorDescription, which reads m_kind and m_text; both are declared before
// m_what, so they are initialised first.
AuthError::AuthError(Kind kind, QString text)
    : m_kind(kind)
    , m_text(std::move(text))
    , m_what(errorDescription().toUtf8())
{ }

AuthError AuthError::unavailable()
{
    return AuthError(Kind::unavailable, {});
}

AuthError AuthError::authCancelled()
{
    return AuthError(Kind::authCancelled, {});
}

AuthError AuthError::custom(QString text)
{
    return AuthError(Kind::custom, std::move(text));
}

QString AuthError::errorDescription() const
{
    switch (m_kind) {
    case Kind::unavailable:
        return QStringLiteral("Trelvo Account is temporarily unavailable. Please try again in a minute.");
    case Kind::authCancelled:
        return QStringLiteral("Sign-in was cancelled.");
    case Kind::custom:
        return m_text;
    }
    // Reached only for a Kind value outside the listed enumerators.
    return m_text;
}

QString AuthError::rendering(const trelvo::TrelvoError &error)
{
    using Kind = trelvo::TrelvoError::Kind;
    switch (error.kind()) {
    case Kind::serverError:
        // Example: status 500 with no code gives serverError(status: 500, code: nil).
        return QStringLiteral("serverError(status: %1, code: %2)").arg(error.status()).arg(optionalText(error.code()));
    case Kind::malformedResponse:
        return QStringLiteral("malformedResponse(field: %1)").arg(optionalText(error.field()));
    case Kind::authorizationFailed:
        return QStringLiteral("authorizationFailed(reason: %1)").arg(quoted(error.reason()));
    case Kind::keychainFailure:
        return QStringLiteral("keychainFailure(status: %1)").arg(error.keychainStatus());
    case Kind::clientKilled:
        return QStringLiteral("clientKilled(replacement: %1)")
            .arg(error.replacement() ? quoted(error.replacement()->toString()) : QStringLiteral("nil"));
    case Kind::requiresUpgrade:
        return QStringLiteral("requiresUpgrade(minVersion: %1)").arg(quoted(error.minVersion()));
    case Kind::dpopUnavailable:
        return QStringLiteral("dpopUnavailable(reason: %1)").arg(quoted(error.reason()));
    case Kind::notSignedIn:
        return QStringLiteral("notSignedIn");
    case Kind::sessionExpired:
        return QStringLiteral("sessionExpired");
    case Kind::networkUnavailable:
        return QStringLiteral("networkUnavailable");
    case Kind::authorizationCancelled:
        return QStringLiteral("authorizationCancelled");
    }
    // Fallback for a kind outside the switch, so every error still yields a string.
    return QStringLiteral("unknown");
}

} // namespace quorvane

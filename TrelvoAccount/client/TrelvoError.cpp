/*
 * Builds the library's error values and their user-facing texts. Each named factory funnels into
 * the one private constructor, which fills a shared set of fields: a kind, a numeric status, an
 * optional text and an optional replacement URL. The constructor then caches the UTF-8 form of
 * description() so that what() can hand out a pointer that stays valid for the object's lifetime.
 */
#include "TrelvoAccount/client/TrelvoError.h"

namespace trelvo {

TrelvoError::TrelvoError(Kind kind, int status, std::optional<QString> text, std::optional<QUrl> replacement)
    : m_kind(kind)
    , m_status(status)
    , m_text(std::move(text))
    , m_replacement(std::move(replacement))
{
    // This runs after every member is initialised, because description() reads m_kind, m_status
    // and m_text.
    m_what = description().toUtf8();
}

TrelvoError TrelvoError::serverError(int status, std::optional<QString> code)
{
    // The optional code is stored in the shared text field, which code() reads back.
    return TrelvoError(Kind::serverError, status, std::move(code), std::nullopt);
}

TrelvoError TrelvoError::malformedResponse(std::optional<QString> field)
{
    // This kind has no status, so m_status is 0. The field name, when present, goes into the
    // shared text.
    return TrelvoError(Kind::malformedResponse, 0, std::move(field), std::nullopt);
}

TrelvoError TrelvoError::authorizationFailed(const QString &reason)
{
    return TrelvoError(Kind::authorizationFailed, 0, reason, std::nullopt);
}

TrelvoError TrelvoError::keychainFailure(std::int32_t status)
{
    // The keychain status is kept in the same int field that holds HTTP statuses for serverError.
    return TrelvoError(Kind::keychainFailure, status, std::nullopt, std::nullopt);
}

TrelvoError TrelvoError::clientKilled(std::optional<QUrl> replacement)
{
    // This is the only kind that sets m_replacement. description() does not include the
    // replacement.
    return TrelvoError(Kind::clientKilled, 0, std::nullopt, std::move(replacement));
}

TrelvoError TrelvoError::requiresUpgrade(const QString &minVersion)
{
    return TrelvoError(Kind::requiresUpgrade, 0, minVersion, std::nullopt);
}

TrelvoError TrelvoError::dpopUnavailable(const QString &reason)
{
    return TrelvoError(Kind::dpopUnavailable, 0, reason, std::nullopt);
}

TrelvoError TrelvoError::notSignedIn()
{
    return TrelvoError(Kind::notSignedIn, 0, std::nullopt, std::nullopt);
}

TrelvoError TrelvoError::sessionExpired()
{
    return TrelvoError(Kind::sessionExpired, 0, std::nullopt, std::nullopt);
}

TrelvoError TrelvoError::networkUnavailable()
{
    return TrelvoError(Kind::networkUnavailable, 0, std::nullopt, std::nullopt);
}

TrelvoError TrelvoError::authorizationCancelled()
{
    return TrelvoError(Kind::authorizationCancelled, 0, std::nullopt, std::nullopt);
}

QString TrelvoError::description() const
{
    switch (m_kind) {
    case Kind::serverError: {
        // serverError(503, "busy") gives "Server error (503 — busy).", and without a code it gives
        // "Server error (503).".
        QString text = QStringLiteral("Server error (") + QString::number(m_status);
        if (m_text)
            text += QStringLiteral(" \u2014 ") + *m_text;
        return text + QStringLiteral(").");
    }
    case Kind::malformedResponse: {
        // malformedResponse("user") gives "Couldn't read the server response (user).".
        QString text = QStringLiteral("Couldn't read the server response");
        if (m_text)
            text += QStringLiteral(" (") + *m_text + QStringLiteral(")");
        return text + QStringLiteral(".");
    }
    case Kind::authorizationFailed:
        // reason() reads the shared text and falls back to empty text when it is absent.
        return QStringLiteral("Sign-in failed: ") + reason();
    case Kind::keychainFailure:
        return QStringLiteral("Couldn't read your stored sign-in (") + QString::number(m_status) + QStringLiteral(").");
    case Kind::clientKilled:
        return QStringLiteral("This version is no longer supported. Please update.");
    case Kind::requiresUpgrade:
        // requiresUpgrade("2.1") gives "Please update to version 2.1 or later.".
        return QStringLiteral("Please update to version ") + minVersion() + QStringLiteral(" or later.");
    case Kind::dpopUnavailable:
        return QStringLiteral("Device security key unavailable: ") + reason();
    case Kind::notSignedIn:
        return QStringLiteral("Sign in to continue.");
    case Kind::sessionExpired:
        return QStringLiteral("Your session expired. Please sign in again.");
    case Kind::networkUnavailable:
        return QStringLiteral("Can't reach the network. Try again.");
    case Kind::authorizationCancelled:
        return QStringLiteral("Sign-in was cancelled.");
    }
    // This is reached only for a Kind value outside the enumerators, and it yields empty text.
    return {};
}

} // namespace trelvo

/*
 * Builds the diagnostic error exception: every public path runs through the private constructor,
 * which fixes the kind and message and caches the UTF-8 description so what() returns a pointer
 * that stays valid as long as the object.
 */
#include "Quorvane/diagnostics/DiagnosticError.h"

namespace quorvane {

DiagnosticError::DiagnosticError(Kind kind)
    : DiagnosticError(kind, QString())
{ }

DiagnosticError::DiagnosticError(Kind kind, QString message)
    : m_kind(kind)
    , m_message(std::move(message))
{
    m_what = errorDescription().toUtf8();
}

DiagnosticError DiagnosticError::server(QString message)
{
    return DiagnosticError(Kind::server, std::move(message));
}

QString DiagnosticError::errorDescription() const
{
    switch (m_kind) {
    case Kind::server:
        // A server error built through the one-argument constructor carries an empty message, so
        // its description is empty too.
        return m_message;
    case Kind::notSignedIn:
        return QStringLiteral("Sign in to Quorvane before sending a report.");
    case Kind::unavailable:
        return QStringLiteral("Couldn't reach the diagnostics server. Check your connection and try again.");
    case Kind::malformedResponse:
        return QStringLiteral("The diagnostics server returned an unexpected response.");
    case Kind::metadataTooLarge:
        return QStringLiteral("Diagnostic metadata is too large to send.");
    case Kind::blobTooLarge:
        return QStringLiteral("Diagnostic payload is too large to send.");
    case Kind::alreadyInFlight:
        return QStringLiteral("A diagnostic report is already being sent. Please wait.");
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return {};
}

} // namespace quorvane

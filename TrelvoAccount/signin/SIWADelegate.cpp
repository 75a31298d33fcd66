/*
 * Turns the Apple ID sheet's outcome into the result of the waiting attempt. A credential with a
 * readable authorisation code resolves it with an AppleAuthorization. An error rejects it as
 * cancelled or failed, and any other outcome rejects it as a missing credential. `finish` clears
 * the stored continuation before settling it, so only the first outcome reaches the attempt.
 */
#include "TrelvoAccount/signin/SIWADelegate.h"

#include "TrelvoAccount/client/TrelvoError.h"

#include <QStringDecoder>

namespace trelvo {

namespace {

using Sheet = quorvane::platform::AppleIdAuthorization;

// Absent bytes, or bytes that are not valid UTF-8, give none rather than text with replacement
// characters.
std::optional<QString> utf8Text(const std::optional<QByteArray> &bytes)
{
    if (!bytes)
        return std::nullopt;
    // Stateless, so no partial sequence is carried over between decode calls.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(*bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

void SIWADelegate::didComplete(const Sheet::Outcome &outcome)
{
    // Any alternative of the outcome that is neither a credential nor an error counts as a missing
    // credential.
    if (const auto *credential = std::get_if<Sheet::Credential>(&outcome))
        didCompleteWithAuthorization(*credential);
    else if (const auto *error = std::get_if<Sheet::Error>(&outcome))
        didCompleteWithError(*error);
    else
        didCompleteWithOtherCredential();
}

void SIWADelegate::didCompleteWithAuthorization(const Sheet::Credential &credential)
{
    const std::optional<QString> code = utf8Text(credential.authorizationCode);
    // Only the authorisation code is required. An identity token that fails to decode just leaves
    // `identityToken` empty below.
    if (!code) {
        finish(std::nullopt, TrelvoError::authorizationFailed(QStringLiteral("siwa_missing_authcode")));
        return;
    }
    SignInWithAppleDriver::AppleAuthorization authorization;
    authorization.authorizationCode = *code;
    authorization.identityToken = utf8Text(credential.identityToken);
    authorization.userIdentifier = credential.user;
    // Name parts are set only when the sheet returned a full name; the user identifier and e-mail
    // are copied as they come.
    if (credential.fullName) {
        authorization.givenName = credential.fullName->givenName;
        authorization.familyName = credential.fullName->familyName;
    }
    authorization.email = credential.email;
    finish(authorization, std::nullopt);
}

void SIWADelegate::didCompleteWithOtherCredential()
{
    finish(std::nullopt, TrelvoError::authorizationFailed(QStringLiteral("siwa_missing_credential")));
}

void SIWADelegate::didCompleteWithError(const Sheet::Error &error)
{
    // The code alone decides: the user's dismissal has this code whatever the domain.
    if (error.code == Sheet::canceledCode)
        finish(std::nullopt, TrelvoError::authorizationCancelled());
    else
        finish(std::nullopt, TrelvoError::authorizationFailed(error.description));
}

void SIWADelegate::finish(
    const std::optional<SignInWithAppleDriver::AppleAuthorization> &value, const std::optional<TrelvoError> &error)
{
    // No attempt waits, because none was stored or it was already settled: the outcome is dropped.
    if (!m_continuation)
        return;
    // Taken out and reset before settling: `resolve` and `reject` resume the waiting coroutine
    // inside the call, and a re-entrant outcome must find nothing waiting.
    Continuation continuation = std::move(*m_continuation);
    m_continuation.reset();
    // Every caller passes exactly one of value or error, so `*error` is set in the reject branch.
    if (value)
        continuation.resolve(*value);
    else
        continuation.reject(std::make_exception_ptr(*error));
}

} // namespace trelvo

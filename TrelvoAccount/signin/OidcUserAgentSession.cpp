/*
 * Drives one authorisation shown to the user to a single outcome. `resume` checks a redirect
 * against the request and turns it into a response or an error, while `cancel` and `fail` end the
 * flow with an error. All three go through `finish`, which runs the completion at most once.
 */
#include "TrelvoAccount/signin/OidcUserAgentSession.h"

#include "TrelvoAccount/signin/OidcRedirect.h"

namespace trelvo {

OidcUserAgentSession::OidcUserAgentSession(OidcAuthorizationRequest request, Completion completion)
    : m_request(std::move(request))
    , m_completion(std::move(completion))
{ }

bool OidcUserAgentSession::resume(const QUrl &url)
{
    // A redirect after completion, or one for another address, returns false without touching the
    // session.
    if (m_finished || !OidcRedirect::matches(url, m_request.redirectURL))
        return false;
    const OidcRedirect::Parameters parameters = OidcRedirect::parameters(url);
    // Checked before the state: a redirect flagged ambiguous ends as malformed whatever its state
    // says.
    if (parameters.ambiguous) {
        finish(std::nullopt,
            OidcError::general(OidcError::malformedRedirect, QStringLiteral("The sign-in response was malformed.")));
    } else if (parameters.state != m_request.state) {
        // Checked before anything else the redirect says: a redirect without this sign-in's
        // state was not sent by the authority for it.
        finish(std::nullopt,
            OidcError::general(
                OidcError::stateMismatch, QStringLiteral("The sign-in response does not belong to this sign-in.")));
    } else if (parameters.error) {
        // Only the displayable form of the authority's error code reaches the message, not the raw
        // value.
        finish(std::nullopt,
            OidcError(OidcError::oauthDomain, OidcError::oauthAuthorizationError,
                QStringLiteral("The sign-in was refused (%1).")
                    .arg(OidcRedirect::displayableErrorCode(*parameters.error))));
    } else {
        finish(OidcAuthorizationResponse { parameters.code, parameters.state }, std::nullopt);
    }
    // True whenever the URL was this request's redirect, including when it ended the flow with an
    // error.
    return true;
}

void OidcUserAgentSession::cancel()
{
    finish(std::nullopt, OidcError::cancelled());
}

void OidcUserAgentSession::fail(const OidcError &error)
{
    finish(std::nullopt, error);
}

void OidcUserAgentSession::finish(
    const std::optional<OidcAuthorizationResponse> &response, const std::optional<OidcError> &error)
{
    // Makes a `cancel`, `fail` or second `resume` after the first outcome a no-op.
    if (m_finished)
        return;
    m_finished = true;
    // Moved out first: the completion may drop the last reference to this session.
    const Completion completion = std::move(m_completion);
    // Cleared explicitly because a moved-from std::function is left in an unspecified state.
    m_completion = nullptr;
    if (completion)
        completion(response, error);
}

} // namespace trelvo

#pragma once

#include "TrelvoAccount/signin/OidcAuthorizationRequest.h"
#include "TrelvoAccount/signin/OidcAuthorizationResponse.h"
#include "TrelvoAccount/signin/OidcError.h"

#include <QUrl>

#include <functional>
#include <optional>

namespace trelvo {

/// One authorisation shown to the user and waiting for its redirect. It completes exactly once:
/// with a response, or with an error (the authority's "error", a state that is not the
/// request's, a malformed redirect, a cancel, or a browser that could not be opened).
class OidcUserAgentSession
{
public:
    using Completion
        = std::function<void(const std::optional<OidcAuthorizationResponse> &, const std::optional<OidcError> &)>;

    OidcUserAgentSession(OidcAuthorizationRequest request, Completion completion);

    [[nodiscard]] const OidcAuthorizationRequest &request() const { return m_request; }
    [[nodiscard]] bool isFinished() const { return m_finished; }

    /// False, changing nothing, when the flow has ended or `url` is not the request's redirect
    /// address. Otherwise true, and the flow completes from the redirect's "code", "state" and
    /// "error" (nothing else of it is read).
    bool resume(const QUrl &url);
    /// Completes the flow at once, on the calling thread, with the user-cancel error.
    void cancel();
    /// Completes the flow with `error` (used when the presentation cannot start).
    void fail(const OidcError &error);

private:
    void finish(const std::optional<OidcAuthorizationResponse> &response, const std::optional<OidcError> &error);

    OidcAuthorizationRequest m_request;
    Completion m_completion;
    bool m_finished = false;
};

} // namespace trelvo

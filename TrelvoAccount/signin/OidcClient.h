#pragma once

#include "TrelvoAccount/client/CancellationToken.h"
#include "TrelvoAccount/client/HttpTransport.h"
#include "TrelvoAccount/signin/OidcAuthorizationRequest.h"
#include "TrelvoAccount/signin/OidcServiceConfiguration.h"
#include "TrelvoAccount/signin/OidcUserAgentSession.h"
#include "platform/UrlOpener.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class QWindow;

namespace trelvo {

/// A small OpenID Connect client for native apps: discovery, authorisation requests with PKCE
/// (S256), state and nonce, presentation in the user's default browser, and the pending session
/// that the redirect resumes. It never exchanges codes or handles tokens itself.
class OidcClient
{
public:
    /// `transport` carries discovery; `opener` shows the authorisation page. Both must outlive
    /// the client's work.
    OidcClient(std::shared_ptr<HttpTransport> transport, quorvane::platform::UrlOpener *opener);
    virtual ~OidcClient();

    /// Fetches and checks the discovery document of `issuer`. Throws OidcError (unreachable,
    /// an HTTP error status, an unreadable document, another issuer, no usable endpoint).
    virtual QCoro::Task<std::optional<OidcServiceConfiguration>> discover(QUrl issuer, CancellationToken token);
    /// Opens the request's authorisation address in the default browser and returns the
    /// session waiting for its redirect. A browser that cannot be opened completes the session
    /// inside this call with "Unable to open the browser.".
    virtual std::shared_ptr<OidcUserAgentSession> presentInBrowser(
        const OidcAuthorizationRequest &request, OidcUserAgentSession::Completion completion);
    /// The in-window form. The desktop offers no web-authentication session that a window could
    /// host (identity providers refuse embedded web views), so this presents in the default
    /// browser as well.
    virtual std::shared_ptr<OidcUserAgentSession> presentOnWindow(
        const OidcAuthorizationRequest &request, QWindow *window, OidcUserAgentSession::Completion completion);

    /// The largest discovery document read.
    static constexpr qsizetype maxDocumentSize = 256 * 1024;

private:
    std::shared_ptr<HttpTransport> m_transport;
    quorvane::platform::UrlOpener *m_opener;
};

} // namespace trelvo

/*
 * Fetches the discovery document and opens the authorisation page. discover sends one GET with a
 * 60-second timeout and a reply cap. It turns failures into OidcError codes in this order: an
 * oversized reply, an unreachable or cancelled transfer, a status other than 200, and a body over
 * the cap. fromDiscoveryDocument then checks the document itself. Both present methods end in
 * presentInBrowser, which creates the session before opening the browser so that an open failure
 * can complete it.
 */
#include "TrelvoAccount/signin/OidcClient.h"

#include "TrelvoAccount/client/HttpTransportError.h"
#include "TrelvoAccount/signin/OidcError.h"

namespace trelvo {

OidcClient::OidcClient(std::shared_ptr<HttpTransport> transport, quorvane::platform::UrlOpener *opener)
    : m_transport(std::move(transport))
    , m_opener(opener)
{ }

OidcClient::~OidcClient() = default;

QCoro::Task<std::optional<OidcServiceConfiguration>> OidcClient::discover(QUrl issuer, CancellationToken token)
{
    // Without a transport, discovery fails exactly as if the authority could not be reached.
    if (!m_transport)
        throw OidcError::general(OidcError::networkError, QStringLiteral("The authority could not be reached."));
    HttpRequest request;
    request.url = OidcServiceConfiguration::discoveryUrl(issuer);
    request.method = "GET";
    request.headers = { { "Accept", "application/json" } };
    request.timeout = std::chrono::seconds(60);
    // A larger document is refused while it arrives, not after it was read whole.
    request.maxReplyBytes = maxDocumentSize;

    std::optional<SendResult> result;
    bool unreachable = false;
    bool tooLarge = false;
    try {
        result = co_await m_transport->send(request, token);
    } catch (const HttpTransportError &error) {
        // Only a reply over maxReplyBytes counts as an unreadable document; every other transport
        // error counts as unreachable.
        tooLarge = error.kind() == HttpTransportError::Kind::replyTooLarge;
        unreachable = !tooLarge;
    } catch (const CancelledError &) {
        unreachable = true;
    }
    if (tooLarge)
        throw OidcError::general(
            OidcError::invalidDiscoveryDocument, QStringLiteral("The discovery document could not be read."));
    // A token cancelled while the send still returned is also reported as unreachable, so that
    // reply is dropped.
    if (unreachable || token.isCancelled())
        throw OidcError::general(OidcError::networkError, QStringLiteral("The authority could not be reached."));
    // Reached only when send returned without throwing, so result holds a reply.
    if (result->response.statusCode != 200)
        throw OidcError::general(OidcError::serverError,
            QStringLiteral("Discovery failed with HTTP status %1.").arg(result->response.statusCode));
    // Checked again on the received data in case more than the cap arrived anyway.
    if (result->data.size() > maxDocumentSize)
        throw OidcError::general(
            OidcError::invalidDiscoveryDocument, QStringLiteral("The discovery document could not be read."));
    co_return OidcServiceConfiguration::fromDiscoveryDocument(result->data, issuer);
}

std::shared_ptr<OidcUserAgentSession> OidcClient::presentInBrowser(
    const OidcAuthorizationRequest &request, OidcUserAgentSession::Completion completion)
{
    auto session = std::make_shared<OidcUserAgentSession>(request, std::move(completion));
    // A missing opener or a refused open completes the session with browserOpenError before the
    // caller receives it; the session is still returned.
    if (!m_opener || !m_opener->open(request.authorizationURL()))
        session->fail(OidcError::general(OidcError::browserOpenError, QStringLiteral("Unable to open the browser.")));
    return session;
}

std::shared_ptr<OidcUserAgentSession> OidcClient::presentOnWindow(
    const OidcAuthorizationRequest &request, QWindow *, OidcUserAgentSession::Completion completion)
{
    return presentInBrowser(request, std::move(completion));
}

} // namespace trelvo

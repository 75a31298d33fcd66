/*
 * Drives browser-based OAuth sign-in. authorize and authorizeViaSystemBrowser each create a Flow
 * and await discoverConfiguration. They then hand a request to present, which opens the session
 * through OidcClient and records it in m_current. The session's completion clears that record and
 * calls finishAuthorize, which settles the flow's PendingResult on a later event-loop turn, and
 * the awaiting coroutine then returns the result or throws a TrelvoError. Coroutines hold a weak
 * pointer to m_self and re-lock it after each suspension, so a destroyed driver is noticed instead
 * of touched. cancelInFlight ends a presented session or marks flows that are still discovering,
 * and resume forwards redirect URLs.
 */
#include "TrelvoAccount/signin/OAuthDriver.h"

#include "TrelvoAccount/signin/PendingResult.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace trelvo {

struct OAuthDriver::Flow {
    // Matches m_current and the watchdog to their own flow, so that a replaced flow cannot affect
    // its successor.
    quint64 id = 0;
    std::optional<ProviderHint> provider;
    TrelvoLogger logger;
    // Set by cancelInFlight while discovery runs, and read once discover returns.
    bool cancelRequested = false;
    CancellationToken discoveryToken;
    // 0 means that no watchdog is scheduled.
    quorvane::platform::TimerId watchdog = 0;
    // Set by the completion, which lets present detect a flow that ended during the presentation
    // call.
    bool finished = false;
    // authorize awaits this, and finishAuthorize settles it.
    PendingResult<OAuthAuthorizationResult> result;
};

namespace {

/// Settles a flow's result on a later turn of the event loop, so that a flow ended from inside
/// another one (a newer sign-in cancelling it, a redirect handler) does not run its caller's
/// continuation on that stack.
template <typename Settle> void settleLater(Settle settle)
{
    // Without an application instance the settle runs at once, on the caller's stack.
    if (auto *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(settle), Qt::QueuedConnection);
    else
        settle();
}

} // namespace

QString OAuthDriver::rawValue(ProviderHint hint)
{
    switch (hint) {
    case ProviderHint::apple:
        return QStringLiteral("apple");
    case ProviderHint::google:
        return QStringLiteral("google");
    case ProviderHint::email:
        return QStringLiteral("email");
    }
    return {};
}

std::optional<OAuthDriver::ProviderHint> OAuthDriver::providerHint(const QString &raw)
{
    for (const ProviderHint hint : { ProviderHint::apple, ProviderHint::google, ProviderHint::email }) {
        // The reverse lookup needs exact text, so "Apple" gives no hint.
        if (rawValue(hint) == raw)
            return hint;
    }
    return std::nullopt;
}

OAuthDriver::OAuthDriver(
    TrelvoConfig config, std::shared_ptr<OidcClient> client, quorvane::platform::Scheduler &scheduler)
    : m_config(std::move(config))
    , m_logger(m_config.logger)
    , m_client(std::move(client))
    , m_scheduler(scheduler)
    , m_self(std::make_shared<OAuthDriver *>(this))
{ }

OAuthDriver::~OAuthDriver() = default;

QMap<QString, QString> OAuthDriver::authorizationAdditionalParameters(
    const TrelvoConfig &config, std::optional<ProviderHint> provider)
{
    // The three trelvo_ parameters are always sent.
    QMap<QString, QString> parameters {
        { QStringLiteral("trelvo_app_slug"), config.appSlug },
        { QStringLiteral("trelvo_client_version"), config.clientVersion },
        { QStringLiteral("trelvo_lib_version"), config.libVersion },
    };
    if (provider) {
        parameters.insert(QStringLiteral("provider"), rawValue(*provider));
        // For example, the email hint adds only provider=email, while the google hint also adds
        // prompt=select_account.
        if (*provider == ProviderHint::google)
            parameters.insert(QStringLiteral("prompt"), QStringLiteral("select_account"));
    }
    return parameters;
}

TrelvoError OAuthDriver::map(const OidcError &error)
{
    // A user cancel becomes authorizationCancelled. Every other failure becomes
    // authorizationFailed, carrying the OIDC description.
    if (error.isUserCancel())
        return TrelvoError::authorizationCancelled();
    return TrelvoError::authorizationFailed(error.description());
}

TrelvoLogFields OAuthDriver::oauthFailureFields(
    const OidcError *error, const QString &classification, std::optional<ProviderHint> provider)
{
    TrelvoLogFields fields { { QStringLiteral("class"), classification } };
    if (provider)
        fields.insert(QStringLiteral("provider"), rawValue(*provider));
    // Without an error, only the class and the optional provider are logged.
    if (error) {
        fields.insert(QStringLiteral("error_domain"), error->domain());
        fields.insert(QStringLiteral("error_code"), QString::number(error->code()));
    }
    return fields;
}

std::shared_ptr<OAuthDriver::Flow> OAuthDriver::startFlow(std::optional<ProviderHint> provider)
{
    auto flow = std::make_shared<Flow>();
    flow->id = m_nextFlowId++;
    flow->provider = provider;
    flow->logger = m_logger;
    return flow;
}

QCoro::Task<OidcServiceConfiguration> OAuthDriver::discoverConfiguration(std::shared_ptr<Flow> flow)
{
    // These are copied before suspending, so the code after the await does not depend on this
    // driver still existing.
    const std::weak_ptr<OAuthDriver *> weak = m_self;
    const std::shared_ptr<OidcClient> client = m_client;
    const QUrl authority = m_config.authorityURL;
    // Registered so that cancelInFlight can reach the flow while discover is suspended.
    m_discovering.append(flow);

    std::optional<OidcServiceConfiguration> configuration;
    std::optional<OidcError> error;
    try {
        configuration = co_await client->discover(authority, flow->discoveryToken);
    } catch (const OidcError &failure) {
        error = failure;
    } catch (const std::exception &) {
        // Any non-OIDC exception is reported as a network error.
        error = OidcError::general(OidcError::networkError, QStringLiteral("The authority could not be reached."));
    }

    const auto self = weak.lock();
    if (self)
        (*self)->m_discovering.removeOne(flow);
    // A cancel, or a destroyed driver, takes priority over both a discovery error and a successful
    // result.
    if (flow->cancelRequested || !self) {
        // A cancel that came while discovery ran ends the flow here, before anything is shown.
        const OidcError cancel = OidcError::cancelled();
        trelvoLog(flow->logger, TrelvoLogLevel::info, QStringLiteral("oauth_authorize_failed"),
            oauthFailureFields(&cancel, QStringLiteral("cancelled"), flow->provider));
        throw TrelvoError::authorizationCancelled();
    }
    if (error) {
        trelvoLog(flow->logger, TrelvoLogLevel::warning, QStringLiteral("oauth_discovery_failed"),
            oauthFailureFields(&*error, QStringLiteral("transport"), std::nullopt));
        throw map(*error);
    }
    // A discovery that returned without a configuration is reported as "discovery_empty".
    if (!configuration) {
        trelvoLog(flow->logger, TrelvoLogLevel::warning, QStringLiteral("oauth_discovery_failed"),
            oauthFailureFields(nullptr, QStringLiteral("transport"), std::nullopt));
        throw TrelvoError::authorizationFailed(QStringLiteral("discovery_empty"));
    }
    co_return *configuration;
}

OidcAuthorizationRequest OAuthDriver::makeAuthRequest(
    const OidcServiceConfiguration &configuration, std::optional<ProviderHint> provider) const
{
    return OidcAuthorizationRequest::make(configuration, m_config.clientID, m_config.scopes, m_config.redirectURI,
        authorizationAdditionalParameters(m_config, provider));
}

QCoro::Task<OAuthAuthorizationResult> OAuthDriver::authorize(QWindow *window, std::optional<ProviderHint> provider)
{
    const std::weak_ptr<OAuthDriver *> weak = m_self;
    const auto flow = startFlow(provider);
    const OidcServiceConfiguration configuration = co_await discoverConfiguration(flow);
    // Checked again because discovery suspended this coroutine.
    const auto self = weak.lock();
    if (!self)
        throw TrelvoError::authorizationCancelled();
    OAuthDriver *driver = *self;
    // present replaces m_current with this flow without cancelling a session that is already
    // recorded.
    driver->present(flow, driver->makeAuthRequest(configuration, provider), window, false);
    // This resumes only once finishAuthorize settles flow->result.
    co_return co_await flow->result.wait();
}

QCoro::Task<OAuthAuthorizationResult> OAuthDriver::authorizeViaSystemBrowser(std::optional<ProviderHint> provider)
{
    const std::weak_ptr<OAuthDriver *> weak = m_self;
    const auto flow = startFlow(provider);
    const OidcServiceConfiguration configuration = co_await discoverConfiguration(flow);
    const auto self = weak.lock();
    if (!self)
        throw TrelvoError::authorizationCancelled();
    OAuthDriver *driver = *self;
    const OidcAuthorizationRequest request = driver->makeAuthRequest(configuration, provider);
    // Only one system-browser session is allowed. If the earlier session's completion runs inside
    // cancel(), it clears m_current and this flow proceeds. If m_current is still set afterwards,
    // this sign-in fails instead.
    if (driver->m_current) {
        // The earlier sign-in's caller gets authorizationCancelled through its own completion,
        // which also clears it.
        const auto earlier = driver->m_current->session;
        earlier->cancel();
    }
    if (driver->m_current)
        throw TrelvoError::authorizationFailed(QStringLiteral("sign_in_already_in_progress"));
    driver->present(flow, request, nullptr, true);
    co_return co_await flow->result.wait();
}

void OAuthDriver::present(
    const std::shared_ptr<Flow> &flow, const OidcAuthorizationRequest &request, QWindow *window, bool inBrowser)
{
    const std::weak_ptr<OAuthDriver *> weak = m_self;
    // flow and request are captured by value so they outlive present. The request supplies the
    // code verifier of the result.
    auto completion = [weak, flow, request](const std::optional<OidcAuthorizationResponse> &response,
                          const std::optional<OidcError> &error) {
        // Set first, so that present sees a completion that ran during its own call.
        flow->finished = true;
        if (const auto self = weak.lock()) {
            OAuthDriver *driver = *self;
            // The watchdog is cancelled so it cannot fire after the flow has ended.
            if (flow->watchdog) {
                driver->m_scheduler.cancel(flow->watchdog);
                flow->watchdog = 0;
            }
            // Only this flow's own record: a flow that was replaced must not clear its successor.
            if (driver->m_current && driver->m_current->flowId == flow->id)
                driver->m_current.reset();
        }
        // This runs even when the driver is gone, so the awaiting caller is settled either way.
        finishAuthorize(flow, request, response, error);
    };

    // The completion may run before this call returns, which is why flow->finished is checked
    // next.
    std::shared_ptr<OidcUserAgentSession> session = inBrowser
        ? m_client->presentInBrowser(request, std::move(completion))
        : m_client->presentOnWindow(request, window, std::move(completion));
    // A flow that ended during presentation (no browser) leaves no record and no watchdog behind.
    if (flow->finished)
        return;
    // The record makes the session reachable by resume, cancelInFlight and the watchdog.
    m_current = Pending { flow->id, std::move(session) };
    // Only system-browser flows get a watchdog.
    if (!inBrowser)
        return;
    const quint64 flowId = flow->id;
    flow->watchdog = m_scheduler.after(watchdogDelay, [weak, flowId] {
        const auto self = weak.lock();
        if (!self)
            return;
        OAuthDriver *driver = *self;
        // The watchdog ends its own flow only, never a newer sign-in.
        if (driver->m_current && driver->m_current->flowId == flowId) {
            // The session is copied before cancel() for the same reason as in the completion.
            const auto session = driver->m_current->session;
            session->cancel();
        }
    });
}

void OAuthDriver::finishAuthorize(const std::shared_ptr<Flow> &flow, const OidcAuthorizationRequest &request,
    const std::optional<OidcAuthorizationResponse> &response, const std::optional<OidcError> &error)
{
    if (error) {
        const TrelvoError mapped = map(*error);
        // The comparison is against a fresh authorizationCancelled value, and equality checks
        // every field.
        const bool cancelled = mapped == TrelvoError::authorizationCancelled();
        trelvoLog(flow->logger, cancelled ? TrelvoLogLevel::info : TrelvoLogLevel::warning,
            QStringLiteral("oauth_authorize_failed"),
            oauthFailureFields(
                &*error, cancelled ? QStringLiteral("cancelled") : QStringLiteral("auth"), flow->provider));
        settleLater([flow, mapped] { flow->result.reject(std::make_exception_ptr(mapped)); });
        return;
    }
    // A code means success, and the request's verifier and the response's state travel with it.
    if (response && response->authorizationCode) {
        OAuthAuthorizationResult result { *response->authorizationCode, request.codeVerifier, response->state };
        settleLater([flow, result] { flow->result.resolve(result); });
        return;
    }
    // A response with neither an error nor a code is reported as "empty_response".
    trelvoLog(flow->logger, TrelvoLogLevel::warning, QStringLiteral("oauth_authorize_failed"),
        oauthFailureFields(nullptr, QStringLiteral("auth"), flow->provider));
    settleLater([flow] {
        flow->result.reject(
            std::make_exception_ptr(TrelvoError::authorizationFailed(QStringLiteral("empty_response"))));
    });
}

bool OAuthDriver::resume(const QUrl &url)
{
    // With no recorded session, the URL is not handled and false is returned.
    if (!m_current)
        return false;
    const auto session = m_current->session;
    // The session decides whether the URL is its redirect.
    return session->resume(url);
}

bool OAuthDriver::cancelInFlight()
{
    // A presented session takes precedence, and discovering flows are left alone in that case.
    if (m_current) {
        const auto session = m_current->session;
        session->cancel();
        return true;
    }
    QList<std::shared_ptr<Flow>> cancelled;
    for (const auto &flow : m_discovering) {
        // Flows that are already marked are skipped, so a repeated call returns false when nothing
        // new was cancelled.
        if (!flow->cancelRequested) {
            flow->cancelRequested = true;
            cancelled.append(flow);
        }
    }
    // Tokens are cancelled after the list was walked: an aborted request may resume its flow,
    // which then leaves m_discovering, right here.
    for (const auto &flow : cancelled)
        flow->discoveryToken.cancel();
    return !cancelled.isEmpty();
}

} // namespace trelvo

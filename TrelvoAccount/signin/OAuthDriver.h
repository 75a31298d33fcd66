#pragma once

#include "TrelvoAccount/client/CancellationToken.h"
#include "TrelvoAccount/client/TrelvoConfig.h"
#include "TrelvoAccount/client/TrelvoError.h"
#include "TrelvoAccount/client/TrelvoLogger.h"
#include "TrelvoAccount/signin/OAuthAuthorizationResult.h"
#include "TrelvoAccount/signin/OidcAuthorizationRequest.h"
#include "TrelvoAccount/signin/OidcClient.h"
#include "platform/Scheduler.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QWindow;

namespace trelvo {

/// Runs the browser half of a sign-in: discovery, the authorisation request with the library's
/// own parameters, presentation, the redirect back into the app and the 300-second watchdog. It
/// hands back the code and PKCE verifier; the account manager exchanges them. At most one
/// authorisation waits for its redirect at a time. Used on the main thread.
class OAuthDriver
{
public:
    enum class ProviderHint { apple, google, email };
    /// "apple", "google", "email".
    [[nodiscard]] static QString rawValue(ProviderHint hint);
    /// The hint of a raw value; none for any other text.
    [[nodiscard]] static std::optional<ProviderHint> providerHint(const QString &raw);

    /// A browser sign-in without a redirect for this long is cancelled.
    static constexpr std::chrono::seconds watchdogDelay { 300 };

    /// `scheduler` runs the watchdog and must outlive the driver.
    OAuthDriver(TrelvoConfig config, std::shared_ptr<OidcClient> client, quorvane::platform::Scheduler &scheduler);
    ~OAuthDriver();
    OAuthDriver(const OAuthDriver &) = delete;
    OAuthDriver &operator=(const OAuthDriver &) = delete;

    /// The in-window path: no watchdog, and an earlier waiting authorisation is replaced (not
    /// cancelled) as the one that `resume` and `cancelInFlight` reach.
    QCoro::Task<OAuthAuthorizationResult> authorize(QWindow *window, std::optional<ProviderHint> provider);
    /// The default-browser path: cancels an authorisation that still waits, presents, and arms
    /// the watchdog of this flow.
    QCoro::Task<OAuthAuthorizationResult> authorizeViaSystemBrowser(std::optional<ProviderHint> provider);
    /// Hands a redirect to the waiting authorisation: false when none waits or the address is
    /// not the redirect (the authorisation then keeps waiting).
    bool resume(const QUrl &url);
    /// Cancels the waiting authorisation, or the ones still in discovery (they end as cancelled
    /// once discovery returns, without presenting). Returns whether there was one to cancel.
    bool cancelInFlight();
    /// Whether an authorisation waits for its redirect.
    [[nodiscard]] bool hasPendingSession() const { return m_current.has_value(); }

    /// "trelvo_app_slug", "trelvo_client_version", "trelvo_lib_version"; with a hint also
    /// "provider", and for `google` "prompt" = "select_account".
    [[nodiscard]] static QMap<QString, QString> authorizationAdditionalParameters(
        const TrelvoConfig &config, std::optional<ProviderHint> provider);
    /// The client's user-cancel error becomes `authorizationCancelled`; every other error
    /// `authorizationFailed` with its description.
    [[nodiscard]] static TrelvoError map(const OidcError &error);
    /// "class", "provider" (with a hint), and with an error "error_domain" and "error_code".
    [[nodiscard]] static TrelvoLogFields oauthFailureFields(
        const OidcError *error, const QString &classification, std::optional<ProviderHint> provider);

private:
    struct Flow;
    struct Pending {
        quint64 flowId = 0;
        std::shared_ptr<OidcUserAgentSession> session;
    };

    std::shared_ptr<Flow> startFlow(std::optional<ProviderHint> provider);
    QCoro::Task<OidcServiceConfiguration> discoverConfiguration(std::shared_ptr<Flow> flow);
    [[nodiscard]] OidcAuthorizationRequest makeAuthRequest(
        const OidcServiceConfiguration &configuration, std::optional<ProviderHint> provider) const;
    void present(
        const std::shared_ptr<Flow> &flow, const OidcAuthorizationRequest &request, QWindow *window, bool inBrowser);
    static void finishAuthorize(const std::shared_ptr<Flow> &flow, const OidcAuthorizationRequest &request,
        const std::optional<OidcAuthorizationResponse> &response, const std::optional<OidcError> &error);

    TrelvoConfig m_config;
    TrelvoLogger m_logger;
    std::shared_ptr<OidcClient> m_client;
    quorvane::platform::Scheduler &m_scheduler;
    /// The authorisation waiting for its redirect. Recorded only while its flow is live.
    std::optional<Pending> m_current;
    QList<std::shared_ptr<Flow>> m_discovering;
    quint64 m_nextFlowId = 1;
    /// Lets callbacks and the watchdog notice that the driver is gone.
    std::shared_ptr<OAuthDriver *> m_self;
};

} // namespace trelvo

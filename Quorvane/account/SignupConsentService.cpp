/*
 * Records signup consents over HTTP after an account is created. submit reads the session from the
 * bridge and checks its token. It then awaits postConsent for the terms, then for the privacy
 * policy, and finally postMarketingCapture. Each of these builds a JSON body through the static
 * payload builders, which keep a fixed key order, and sends it through post. post turns a
 * transport exception into an Outcome, so every result ends as a log line and nothing is reported
 * back. A copy of Dependencies travels into each request coroutine.
 */
#include "Quorvane/account/SignupConsentService.h"

#include "Quorvane/account/TrelvoAccountBridge.h"
#include "Quorvane/diagnostics/Log.h"
#include "platform/ServiceEndpoints.h"

#include "platform/HttpTransport.h"
#include "platform/HttpTransportError.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace quorvane {

namespace {

/// A JSON string literal for `text`, quotes included.
QByteArray jsonString(const QString &text)
{
    // A one-element array lets QJsonDocument do the escaping. The text a"b becomes ["a\"b"], and
    // the brackets are then cut off.
    const QByteArray array = QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

/// A JSON object of string values with its keys in the given order.
QByteArray orderedObject(const QList<std::pair<const char *, QString>> &fields)
{
    QByteArray out = "{";
    for (const auto &[key, value] : fields) {
        // out is only "{" before the first pair, so every later pair gets a leading comma.
        if (out.size() > 1)
            out += ',';
        // Keys are hand-written ASCII literals, so Latin-1 conversion keeps them as they are.
        out += jsonString(QString::fromLatin1(key)) + ':' + jsonString(value);
    }
    return out + '}';
}

/// The outcome of one request: a status, or the transfer failure's text.
struct Outcome {
    // Empty when no HTTP response arrived; failure then holds the reason.
    std::optional<int> status;
    QString failure;
};

ErrorInfo networkError(const QString &description)
{
    return ErrorInfo { QStringLiteral("NetworkError"), description };
}

} // namespace

SignupConsentService::SignupConsentService(Dependencies deps)
    : m_deps(std::move(deps))
{
    // Filled once here, so later calls to deps.locale() can never hit an empty function.
    if (!m_deps.locale)
        m_deps.locale = [] { return QLocale(); };
}

QString SignupConsentService::consentMethod(bool marketingChecked, bool touched, const QLocale &locale)
{
    // Only a box ticked by default in the US and never clicked counts as default_checked. A US
    // user who unticks and reticks, or any other territory, gives explicit_checkbox.
    if (marketingChecked && !touched && locale.territory() == QLocale::UnitedStates)
        return QStringLiteral("default_checked");
    return QStringLiteral("explicit_checkbox");
}

QByteArray SignupConsentService::consentPayload(const QString &kind)
{
    return orderedObject(
        { { "kind", kind }, { "version", consentVersion }, { "surface", surface }, { "verbatim_text", verbatimText } });
}

QByteArray SignupConsentService::marketingPayload(
    const QString &email, const std::optional<QString> &trelvoAccountID, const QString &consentMethod)
{
    QList<std::pair<const char *, QString>> fields { { "email", email }, { "list_slug", marketingList },
        { "app_slug", appSlug }, { "source_type", sourceType }, { "consent_method", consentMethod },
        { "consent_text", marketingConsentText }, { "consent_version", consentVersion } };
    // The account id is added last, after consent_version, and only when present.
    if (trelvoAccountID)
        fields.append({ "trelvo_account_id", *trelvoAccountID });
    return orderedObject(fields);
}

namespace {

QCoro::Task<Outcome> post(platform::HttpTransport *network, platform::HttpRequest request)
{
    // A missing transport is reported like a transfer failure and ends up in the network-error
    // log.
    if (!network)
        co_return Outcome { std::nullopt, QStringLiteral("no network") };
    try {
        const platform::HttpReply reply = co_await network->send(std::move(request));
        // Any HTTP status, including 4xx and 5xx, comes back as a status here; only
        // HttpTransportError becomes a failure.
        co_return Outcome { reply.response.statusCode, {} };
    } catch (const platform::HttpTransportError &error) {
        co_return Outcome { std::nullopt, error.message() };
    }
}

platform::HttpRequest jsonRequest(const QUrl &url, std::chrono::milliseconds timeout, QByteArray body)
{
    platform::HttpRequest request;
    request.url = url;
    request.method = "POST";
    request.timeout = timeout;
    request.headers.append({ QByteArray("Content-Type"), QByteArray("application/json") });
    request.body = std::move(body);
    return request;
}

} // namespace

QCoro::Task<void> SignupConsentService::submit(
    QPointer<TrelvoAccountBridge> bridge, bool marketingChecked, bool touched)
{
    const auto session = bridge ? bridge->currentSession() : std::nullopt;
    // A missing session or a token without the expected prefix stops everything before any request
    // goes out.
    if (!session || !session->tas.startsWith(QLatin1String("tas_"))) {
        Log::warn(category, QStringLiteral("missing TAS; skipping consent capture"));
        co_return;
    }
    // The service may be gone when a request returns: work on a copy from here on.
    const Dependencies deps = m_deps;
    // Awaited in turn. A failed terms post only logs, so the privacy post still follows it.
    co_await postConsent(deps, QStringLiteral("terms"), session->tas, bridge);
    co_await postConsent(deps, QStringLiteral("privacy"), session->tas, bridge);
    if (!marketingChecked)
        co_return;
    const QString email = session->email.trimmed();
    // An address that is blank after trimming skips the marketing opt-in but keeps the consents
    // already sent.
    if (email.isEmpty())
        co_return;
    const std::optional<QString> accountID
        = session->accountID.startsWith(QLatin1String("ta_")) ? std::optional(session->accountID) : std::nullopt;
    // Passes true because marketingChecked was already checked above.
    co_await postMarketingCapture(deps, email, accountID, consentMethod(true, touched, deps.locale()));
}

QCoro::Task<void> SignupConsentService::postConsent(
    Dependencies deps, QString kind, QString tas, QPointer<TrelvoAccountBridge> bridge)
{
    const QUrl url = platform::joinUrl(deps.identityURL, consentsPath);
    platform::HttpRequest request = jsonRequest(url, deps.timeout, consentPayload(kind));
    // The HTTP layer keeps the bearer to https (or a loopback host) and to this origin.
    request.headers.append({ QByteArray("Authorization"), "Bearer " + tas.toUtf8() });
    // Marks the request so the HTTP layer applies its credential-carrying rules to the bearer.
    request.carriesCredentials = true;
    if (bridge) {
        try {
            // An empty result means no DPoP header; the request still carries the bearer.
            if (const auto proof = bridge->manager().generateDPoPProof(url, QStringLiteral("POST"), tas))
                request.headers.append({ QByteArray("DPoP"), proof->toUtf8() });
        } catch (...) {
            // No proof: the request goes with the bearer alone.
        }
    }
    const Outcome outcome = co_await post(deps.network, std::move(request));
    // A status from 200 to 299 is silent success; for example, 409 logs a warning and no response
    // logs an error.
    if (!outcome.status)
        Log::error(category, QStringLiteral("consent %1 network error").arg(kind), networkError(outcome.failure));
    else if (*outcome.status < 200 || *outcome.status > 299)
        Log::warn(category, QStringLiteral("consent %1 failed: HTTP %2").arg(kind).arg(*outcome.status));
}

QCoro::Task<void> SignupConsentService::postMarketingCapture(
    Dependencies deps, QString email, std::optional<QString> trelvoAccountID, QString method)
{
    const QUrl url = platform::joinUrl(deps.marketingCaptureURL, marketingCapturePath);
    platform::HttpRequest request = jsonRequest(url, deps.timeout, marketingPayload(email, trelvoAccountID, method));
    // The e-mail address and the account it belongs to never travel in clear text.
    request.carriesCredentials = true;
    const Outcome outcome = co_await post(deps.network, std::move(request));
    // Same outcome handling as the consent posts: a missing status is a network error, and a
    // status outside 2xx is a warning.
    if (!outcome.status)
        Log::error(category, QStringLiteral("marketing capture network error"), networkError(outcome.failure));
    else if (*outcome.status < 200 || *outcome.status > 299)
        Log::warn(category, QStringLiteral("marketing capture failed: HTTP %1").arg(*outcome.status));
}

} // namespace quorvane

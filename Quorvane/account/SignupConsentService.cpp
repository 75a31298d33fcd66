#include "Quorvane/account/SignupConsentService.h"

#include "Quorvane/account/TrelvoAccountBridge.h"
#include "Quorvane/diagnostics/Log.h"
#include "platform/ServiceEndpoints.h"

#include <QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

namespace quorvane {

namespace {

struct DeleteLater {
    void operator()(QObject *object) const
    {
        if (object)
            object->deleteLater();
    }
};

/// A JSON string literal for `text`, quotes included.
QByteArray jsonString(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

/// A JSON object of string values with its keys in the given order.
QByteArray orderedObject(const QList<std::pair<const char *, QString>> &fields)
{
    QByteArray out = "{";
    for (const auto &[key, value] : fields) {
        if (out.size() > 1)
            out += ',';
        out += jsonString(QString::fromLatin1(key)) + ':' + jsonString(value);
    }
    return out + '}';
}

/// The outcome of one request: a status, or the transfer failure's text.
struct Outcome {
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
    if (!m_deps.locale)
        m_deps.locale = [] { return QLocale(); };
}

QString SignupConsentService::consentMethod(bool marketingChecked, bool touched, const QLocale &locale)
{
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
    if (trelvoAccountID)
        fields.append({ "trelvo_account_id", *trelvoAccountID });
    return orderedObject(fields);
}

namespace {

QCoro::Task<Outcome> post(QNetworkAccessManager *network, QNetworkRequest request, QByteArray body)
{
    if (!network)
        co_return Outcome { std::nullopt, QStringLiteral("no network") };
    std::unique_ptr<QNetworkReply, DeleteLater> reply(network->post(request, body));
    co_await reply.get();
    // A status means the server answered, whatever Qt thinks of it; only a link that failed
    // under the reply is a transfer failure.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    const bool linkFailed = (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
        || error == QNetworkReply::ProtocolFailure;
    if (status.isValid() && !linkFailed)
        co_return Outcome { status.toInt(), {} };
    co_return Outcome { std::nullopt, reply->errorString() };
}

QNetworkRequest jsonRequest(const QUrl &url, std::chrono::milliseconds timeout)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(int(timeout.count()));
    // Credentials never follow a redirect to another origin.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setRawHeader("Content-Type", "application/json");
    return request;
}

} // namespace

QCoro::Task<void> SignupConsentService::submit(
    QPointer<TrelvoAccountBridge> bridge, bool marketingChecked, bool touched)
{
    const auto session = bridge ? bridge->currentSession() : std::nullopt;
    if (!session || !session->tas.startsWith(QLatin1String("tas_"))) {
        Log::warn(category, QStringLiteral("missing TAS; skipping consent capture"));
        co_return;
    }
    // The service may be gone when a request returns: work on a copy from here on.
    const Dependencies deps = m_deps;
    co_await postConsent(deps, QStringLiteral("terms"), session->tas, bridge);
    co_await postConsent(deps, QStringLiteral("privacy"), session->tas, bridge);
    if (!marketingChecked)
        co_return;
    const QString email = session->email.trimmed();
    if (email.isEmpty())
        co_return;
    const std::optional<QString> accountID
        = session->accountID.startsWith(QLatin1String("ta_")) ? std::optional(session->accountID) : std::nullopt;
    co_await postMarketingCapture(deps, email, accountID, consentMethod(true, touched, deps.locale()));
}

QCoro::Task<void> SignupConsentService::postConsent(
    Dependencies deps, QString kind, QString tas, QPointer<TrelvoAccountBridge> bridge)
{
    const QUrl url = platform::joinUrl(deps.identityURL, consentsPath);
    const QString networkErrorMessage = QStringLiteral("consent %1 network error").arg(kind);
    // The bearer token is a credential: it only travels over https (or to a loopback host).
    if (!platform::isTrustedTransport(url)) {
        Log::error(category, networkErrorMessage, networkError(QStringLiteral("refused: untrusted transport")));
        co_return;
    }
    QNetworkRequest request = jsonRequest(url, deps.timeout);
    request.setRawHeader("Authorization", "Bearer " + tas.toUtf8());
    if (bridge) {
        try {
            if (const auto proof = bridge->manager().generateDPoPProof(url, QStringLiteral("POST"), tas))
                request.setRawHeader("DPoP", proof->toUtf8());
        } catch (...) {
            // No proof: the request goes with the bearer alone.
        }
    }
    const Outcome outcome = co_await post(deps.network, request, consentPayload(kind));
    if (!outcome.status)
        Log::error(category, networkErrorMessage, networkError(outcome.failure));
    else if (*outcome.status < 200 || *outcome.status > 299)
        Log::warn(category, QStringLiteral("consent %1 failed: HTTP %2").arg(kind).arg(*outcome.status));
}

QCoro::Task<void> SignupConsentService::postMarketingCapture(
    Dependencies deps, QString email, std::optional<QString> trelvoAccountID, QString method)
{
    const QUrl url = platform::joinUrl(deps.marketingCaptureURL, marketingCapturePath);
    const QNetworkRequest request = jsonRequest(url, deps.timeout);
    const Outcome outcome = co_await post(deps.network, request, marketingPayload(email, trelvoAccountID, method));
    if (!outcome.status)
        Log::error(category, QStringLiteral("marketing capture network error"), networkError(outcome.failure));
    else if (*outcome.status < 200 || *outcome.status > 299)
        Log::warn(category, QStringLiteral("marketing capture failed: HTTP %1").arg(*outcome.status));
}

} // namespace quorvane

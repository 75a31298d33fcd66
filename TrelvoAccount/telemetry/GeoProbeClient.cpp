#include "TrelvoAccount/telemetry/GeoProbeClient.h"

#include "TrelvoAccount/telemetry/IdentityEndpoints.h"

#include <QCoro/QCoroNetworkReply>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

namespace trelvo {

GeoProbeClient::GeoProbeClient(quorvane::platform::Defaults &defaults)
    : m_defaults(&defaults)
{ }

std::optional<bool> GeoProbeClient::cachedIsEU(const quorvane::platform::Defaults &defaults)
{
    return defaults.optionalBoolValue(userDefaultsKey);
}

std::optional<bool> GeoProbeClient::decodeResponse(const QByteArray &body)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue eu = document.object().value(QStringLiteral("eu"));
    if (!eu.isBool())
        return std::nullopt;
    return eu.toBool();
}

QCoro::Task<bool> GeoProbeClient::probe(QNetworkAccessManager *session, QUrl identityURL)
{
    // Only these survive the wait; `this` is not touched after it.
    QPointer<quorvane::platform::Defaults> defaults = m_defaults;
    QPointer<QNetworkAccessManager> network = session;
    if (!network)
        co_return false;

    QNetworkRequest request(IdentityEndpoints::url(identityURL, IdentityEndpoints::geo));
    request.setTransferTimeout(timeoutMs);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        network->get(request), [](QNetworkReply *r) { r->deleteLater(); });
    co_await reply.get();

    const bool isHttpReply = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (!isHttpReply && reply->error() != QNetworkReply::NoError)
        co_return false;
    const std::optional<bool> eu = decodeResponse(reply->readAll());
    if (!eu)
        co_return false;
    if (defaults)
        defaults->setValue(userDefaultsKey, *eu);
    co_return *eu;
}

} // namespace trelvo

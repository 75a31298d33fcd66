/*
 * Asks the identity service's geo endpoint for the device's EU flag and caches it under
 * userDefaultsKey, where cachedIsEU and the consent code read it. A probe copies the defaults
 * pointer and the lifetime token before it suspends. Destroying the client cancels that token, so
 * a late reply stores nothing.
 */
#include "TrelvoAccount/telemetry/GeoProbeClient.h"

#include "TrelvoAccount/telemetry/IdentityEndpoints.h"

#include "platform/HttpTransportError.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace trelvo {

GeoProbeClient::GeoProbeClient(quorvane::platform::Defaults &defaults)
    : m_defaults(&defaults)
{ }

GeoProbeClient::~GeoProbeClient()
{
    // This cancels the token that every probe copies, so a probe still waiting on the transport
    // returns false instead of storing.
    m_lifetime.cancel();
}

std::optional<bool> GeoProbeClient::cachedIsEU(const quorvane::platform::Defaults &defaults)
{
    return defaults.optionalBoolValue(userDefaultsKey);
}

std::optional<bool> GeoProbeClient::decodeResponse(const QByteArray &body)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // Invalid JSON, or a top-level array or scalar, yields nothing.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue eu = document.object().value(QStringLiteral("eu"));
    // A missing or non-Boolean "eu", such as "yes" or 1, also yields nothing.
    if (!eu.isBool())
        return std::nullopt;
    return eu.toBool();
}

QCoro::Task<bool> GeoProbeClient::probe(quorvane::platform::HttpTransport *session, QUrl identityURL)
{
    // Only these survive the wait; `this` is not touched after it.
    QPointer<quorvane::platform::Defaults> defaults = m_defaults;
    // The coroutine may outlive the client, so it keeps only these copies. The QPointer becomes
    // null if the defaults object is destroyed during the wait.
    const quorvane::platform::CancellationToken lifetime = m_lifetime;
    if (!session)
        co_return false;

    quorvane::platform::HttpRequest request;
    request.url = IdentityEndpoints::url(identityURL, IdentityEndpoints::geo);
    request.timeout = std::chrono::milliseconds(timeoutMs);
    std::optional<quorvane::platform::HttpReply> reply;
    try {
        reply = co_await session->send(std::move(request), lifetime);
    } catch (const quorvane::platform::HttpTransportError &) {
        co_return false;
    }
    const std::optional<bool> eu = decodeResponse(reply->data);
    // This is checked after the wait so that a client destroyed meanwhile never stores an answer.
    if (!eu || lifetime.isCancelled())
        co_return false;
    if (defaults)
        defaults->setValue(userDefaultsKey, *eu);
    co_return *eu;
}

} // namespace trelvo

/*
 * Builds an issuer's discovery address and checks a discovery document against it, keeping only
 * the issuer and the authorisation endpoint. Unreadable JSON or an unusable endpoint throws
 * invalidDiscoveryDocument, and another issuer throws issuerMismatch.
 */
#include "TrelvoAccount/signin/OidcServiceConfiguration.h"

#include "TrelvoAccount/signin/OidcError.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>

namespace trelvo {

namespace {

QString withoutTrailingSlash(QString text)
{
    if (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

bool isLoopbackHost(const QString &host)
{
    if (host == QLatin1String("localhost"))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool isAcceptableEndpoint(const QUrl &url)
{
    // An endpoint with a fragment or without a host is refused whatever its scheme.
    if (!url.isValid() || url.isRelative() || url.host().isEmpty() || url.hasFragment())
        return false;
    const QString scheme = url.scheme().toLower();
    // Plain http is accepted only for loopback hosts; every other endpoint needs https.
    return scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopbackHost(url.host()));
}

} // namespace

QUrl OidcServiceConfiguration::discoveryUrl(const QUrl &issuer)
{
    QUrl url = issuer.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + QStringLiteral(".well-known/openid-configuration"));
    return url;
}

OidcServiceConfiguration OidcServiceConfiguration::fromDiscoveryDocument(
    const QByteArray &document, const QUrl &expectedIssuer)
{
    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(document, &parseError);
    if (parseError.error != QJsonParseError::NoError || !json.isObject())
        throw OidcError::general(
            OidcError::invalidDiscoveryDocument, QStringLiteral("The discovery document could not be read."));
    const QJsonObject object = json.object();

    const QString issuer = object.value(QStringLiteral("issuer")).toString();
    if (issuer.isEmpty()
        || withoutTrailingSlash(issuer) != withoutTrailingSlash(expectedIssuer.toString(QUrl::FullyEncoded)))
        throw OidcError::general(
            OidcError::issuerMismatch, QStringLiteral("The discovery document belongs to another issuer."));

    const QUrl endpoint(object.value(QStringLiteral("authorization_endpoint")).toString(), QUrl::StrictMode);
    if (!isAcceptableEndpoint(endpoint))
        throw OidcError::general(OidcError::invalidDiscoveryDocument,
            QStringLiteral("The discovery document has no usable authorization endpoint."));
    // The issuer is taken from the document, so it can differ from expectedIssuer by that trailing
    // slash.
    return OidcServiceConfiguration { QUrl(issuer), endpoint };
}

} // namespace trelvo

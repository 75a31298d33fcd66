// The authority's discovery document. It is read only when its issuer is the one expected and its
// authorization endpoint is an https address (http only on a loopback host) without a fragment;
// anything else fails with OidcError, never with another exception.
#include "fuzz/FuzzSupport.h"

#include "TrelvoAccount/signin/OidcError.h"
#include "TrelvoAccount/signin/OidcServiceConfiguration.h"

#include <QHostAddress>

using namespace trelvo;
using quorvane::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const QUrl issuer(QStringLiteral("https://auth.example.test/tenant"));
    const QByteArray document(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    OidcServiceConfiguration configuration;
    try {
        configuration = OidcServiceConfiguration::fromDiscoveryDocument(document, issuer);
    } catch (const OidcError &error) {
        require(error.domain() == OidcError::generalDomain && !error.description().isEmpty(),
            "a refused document is a general OidcError");
        return 0;
    }
    QString issuerText = configuration.issuer.toString(QUrl::FullyEncoded);
    if (issuerText.endsWith(QLatin1Char('/')))
        issuerText.chop(1);
    require(issuerText == issuer.toString(QUrl::FullyEncoded), "the issuer is the one expected", issuerText);
    const QUrl &endpoint = configuration.authorizationEndpoint;
    const QString scheme = endpoint.scheme().toLower();
    const QHostAddress address(endpoint.host());
    const bool loopback = endpoint.host() == QLatin1String("localhost") || (!address.isNull() && address.isLoopback());
    require(endpoint.isValid() && !endpoint.host().isEmpty() && !endpoint.hasFragment()
            && (scheme == QLatin1String("https") || (scheme == QLatin1String("http") && loopback)),
        "the endpoint is https, or http on a loopback host", endpoint.toString());
    return 0;
}

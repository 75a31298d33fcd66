#pragma once

#include <QByteArray>
#include <QUrl>

namespace trelvo {

/// What the authority's OpenID Connect discovery document says, as far as sign-in needs it.
struct OidcServiceConfiguration {
    QUrl issuer;
    QUrl authorizationEndpoint;

    /// The discovery address of `issuer`: its path with the component
    /// ".well-known/openid-configuration" appended ("https://a/x" gives
    /// "https://a/x/.well-known/openid-configuration"); query and fragment dropped.
    [[nodiscard]] static QUrl discoveryUrl(const QUrl &issuer);
    /// Reads a discovery document. Its "issuer" must be `expectedIssuer` (a trailing "/" aside) and
    /// its "authorization_endpoint" an https address (http only on a loopback host). Throws
    /// OidcError otherwise.
    [[nodiscard]] static OidcServiceConfiguration fromDiscoveryDocument(
        const QByteArray &document, const QUrl &expectedIssuer);

    friend bool operator==(const OidcServiceConfiguration &, const OidcServiceConfiguration &) = default;
};

} // namespace trelvo

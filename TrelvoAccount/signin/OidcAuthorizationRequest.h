#pragma once

#include "TrelvoAccount/signin/OidcServiceConfiguration.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace trelvo {

/// One authorisation-code request for a native app: fresh state, nonce and PKCE verifier
/// (each 32 secure random bytes as 43 base64url characters) with the verifier's S256 challenge.
struct OidcAuthorizationRequest {
    OidcServiceConfiguration configuration;
    QString clientID;
    QStringList scopes;
    QUrl redirectURL;
    QString responseType;
    QString state;
    QString nonce;
    QString codeVerifier;
    QString codeChallenge;
    QString codeChallengeMethod;
    /// Sent after the standard parameters; a key that names a standard parameter is not sent.
    QMap<QString, QString> additionalParameters;

    [[nodiscard]] static OidcAuthorizationRequest make(const OidcServiceConfiguration &configuration,
        const QString &clientID, const QStringList &scopes, const QUrl &redirectURL,
        const QMap<QString, QString> &additionalParameters);

    /// The authorisation endpoint with "response_type", "client_id", "redirect_uri", "scope"
    /// (the scopes joined by single spaces), "state", "nonce", "code_challenge",
    /// "code_challenge_method" and the additional parameters, every value percent-encoded.
    [[nodiscard]] QUrl authorizationURL() const;
};

} // namespace trelvo

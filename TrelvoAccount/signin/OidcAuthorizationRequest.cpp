/*
 * Builds one authorisation request and turns it into the address the browser opens. make draws the
 * verifier, state and nonce separately on each call. authorizationURL appends to any query the
 * endpoint already has: first the standard pairs in a fixed order, then the additional pairs,
 * skipping any additional pair whose name repeats a standard one.
 */
#include "TrelvoAccount/signin/OidcAuthorizationRequest.h"

#include "TrelvoAccount/client/PKCE.h"
#include "TrelvoAccount/client/SecureRandom.h"

#include <QList>
#include <QPair>

namespace trelvo {

namespace {

constexpr int randomByteCount = 32;

QByteArray encoded(const QString &text)
{
    // Everything but the unreserved characters, so "+", "&", "=" and spaces survive any parser.
    return QUrl::toPercentEncoding(text);
}

} // namespace

OidcAuthorizationRequest OidcAuthorizationRequest::make(const OidcServiceConfiguration &configuration,
    const QString &clientID, const QStringList &scopes, const QUrl &redirectURL,
    const QMap<QString, QString> &additionalParameters)
{
    // The verifier is its own random draw, independent of the state and nonce drawn below.
    const PKCE pkce(SecureRandom::urlSafeString(randomByteCount));
    OidcAuthorizationRequest request;
    request.configuration = configuration;
    request.clientID = clientID;
    request.scopes = scopes;
    request.redirectURL = redirectURL;
    request.responseType = QStringLiteral("code");
    request.state = SecureRandom::urlSafeString(randomByteCount);
    request.nonce = SecureRandom::urlSafeString(randomByteCount);
    request.codeVerifier = pkce.codeVerifier;
    request.codeChallenge = pkce.codeChallenge;
    request.codeChallengeMethod = pkce.codeChallengeMethod;
    request.additionalParameters = additionalParameters;
    return request;
}

QUrl OidcAuthorizationRequest::authorizationURL() const
{
    // Each value is percent-encoded below, so scopes {"openid", "email"} go out as
    // "scope=openid%20email".
    const QList<QPair<QString, QString>> standard = {
        { QStringLiteral("response_type"), responseType },
        { QStringLiteral("client_id"), clientID },
        { QStringLiteral("redirect_uri"), redirectURL.toString(QUrl::FullyEncoded) },
        { QStringLiteral("scope"), scopes.join(QLatin1Char(' ')) },
        { QStringLiteral("state"), state },
        { QStringLiteral("nonce"), nonce },
        { QStringLiteral("code_challenge"), codeChallenge },
        { QStringLiteral("code_challenge_method"), codeChallengeMethod },
    };
    QByteArrayList pairs;
    for (const auto &[key, value] : standard)
        pairs.append(encoded(key) + '=' + encoded(value));
    // QMap iterates in key order, so the additional pairs follow in sorted order of their names.
    for (auto it = additionalParameters.cbegin(); it != additionalParameters.cend(); ++it) {
        // A standard name among the additional parameters is dropped rather than sent twice, so
        // for example an extra "state" cannot replace the random one.
        const bool isStandard = std::any_of(
            standard.cbegin(), standard.cend(), [&](const auto &entry) { return entry.first == it.key(); });
        if (!isStandard)
            pairs.append(encoded(it.key()) + '=' + encoded(it.value()));
    }

    QUrl url = configuration.authorizationEndpoint;
    QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    if (!query.isEmpty())
        query += '&';
    query += pairs.join('&');
    // The text is already fully encoded, so it is set in strict mode and checked rather than
    // re-encoded.
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

} // namespace trelvo

/*
 * Derives a PKCE challenge from a given verifier, or from a fresh random one.
 */
#include "TrelvoAccount/client/PKCE.h"

#include "TrelvoAccount/client/Base64Url.h"
#include "TrelvoAccount/client/SecureRandom.h"

#include <QCryptographicHash>

namespace trelvo {

// SHA-256 gives 32 bytes, so every challenge is 43 base64url characters.
PKCE::PKCE(const QString &verifier)
    : codeVerifier(verifier)
    , codeChallenge(Base64Url::encode(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)))
    , codeChallengeMethod(QStringLiteral("S256"))
{ }

PKCE PKCE::generate()
{
    // 32 bytes give 43 characters: 32 × 4 / 3 rounded up, with no padding.
    return PKCE(SecureRandom::urlSafeString(32));
}

} // namespace trelvo

#pragma once

#include <QString>

namespace trelvo {

/// A PKCE verifier and its S256 challenge.
struct PKCE {
    QString codeVerifier;
    QString codeChallenge;
    QString codeChallengeMethod;

    /// challenge = base64url(SHA-256(UTF-8 of the verifier)), method "S256".
    explicit PKCE(const QString &verifier);
    /// A verifier of 32 secure random bytes (43 characters).
    [[nodiscard]] static PKCE generate();

    friend bool operator==(const PKCE &, const PKCE &) = default;
};

} // namespace trelvo

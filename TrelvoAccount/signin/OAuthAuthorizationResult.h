#pragma once

#include <QString>

#include <optional>

namespace trelvo {

/// A successful browser authorisation: the code to exchange and the PKCE verifier of its request.
struct OAuthAuthorizationResult {
    QString authorizationCode;
    std::optional<QString> codeVerifier;
    std::optional<QString> state;

    friend bool operator==(const OAuthAuthorizationResult &, const OAuthAuthorizationResult &) = default;
};

} // namespace trelvo

#pragma once

#include <QString>

#include <optional>

namespace trelvo {

/// What an accepted redirect carried: the authorisation code (absent when the redirect had
/// none) and the state, which already equals the request's.
struct OidcAuthorizationResponse {
    std::optional<QString> authorizationCode;
    std::optional<QString> state;
};

} // namespace trelvo

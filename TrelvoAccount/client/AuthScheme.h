#pragma once

#include <QString>

#include <optional>

namespace trelvo {

/// How sign-in is presented: an in-app web session (`aswas`; `loopback` takes the same path) or
/// the user's default browser (`systemBrowser`).
enum class AuthScheme { aswas, loopback, systemBrowser };

/// The raw value ("aswas", "loopback", "systemBrowser").
[[nodiscard]] QString authSchemeRawValue(AuthScheme scheme);
/// The scheme of a raw value; none for any other text.
[[nodiscard]] std::optional<AuthScheme> authSchemeFromRawValue(const QString &raw);

} // namespace trelvo

#pragma once

#include <QString>

#include <optional>

namespace trelvo {

/// A sign-in method of an account, as the identity service names it.
enum class TrelvoProvider { password, emailLink, google, apple, passkey };

/// The wire text of a provider.
[[nodiscard]] QString trelvoProviderRawValue(TrelvoProvider provider);
/// The provider of a wire text; none for a text outside the list.
[[nodiscard]] std::optional<TrelvoProvider> trelvoProviderFromRawValue(const QString &raw);

} // namespace trelvo

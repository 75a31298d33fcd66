#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace trelvo {

/// base64url without padding, the form of every token-like text of the library.
namespace Base64Url {
/// Standard base64 with "+" → "-", "/" → "_" and the "=" padding removed.
[[nodiscard]] QString encode(const QByteArray &data);
/// The reverse: "-" → "+", "_" → "/", padded to a multiple of 4, then strict base64. Any other
/// character, a length that leaves a remainder of 1, or bad padding gives no value.
[[nodiscard]] std::optional<QByteArray> decode(const QString &text);
} // namespace Base64Url

} // namespace trelvo

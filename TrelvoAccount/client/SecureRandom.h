#pragma once

#include <QByteArray>
#include <QString>

namespace trelvo {

/// Bytes and text from the system's cryptographically secure random source. There is no
/// weaker fallback: when the source fails the process stops, since a predictable proof id or
/// PKCE verifier would be worse than no sign-in.
namespace SecureRandom {
[[nodiscard]] QByteArray bytes(int count);
/// `byteCount` random bytes as base64url (16 bytes give 22 characters; 0 gives "").
[[nodiscard]] QString urlSafeString(int byteCount);
} // namespace SecureRandom

} // namespace trelvo

#pragma once

#include <QString>

namespace quorvane {

/// Removes secrets and personal data from log text: bearer tokens, JWTs, keyed secrets
/// ("password=...", "token: ...", "\"token\":\"...\""), e-mail addresses, IP addresses, home-folder
/// paths and long opaque identifiers, in that order.
namespace DiagnosticRedaction {
[[nodiscard]] QString redact(const QString &text);
}

} // namespace quorvane

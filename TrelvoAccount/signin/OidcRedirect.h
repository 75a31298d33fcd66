#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace trelvo {

/// Reading an incoming redirect, which is outside input: anyone can open an address of the
/// app's scheme. Pure functions, safe for any bytes.
namespace OidcRedirect {

/// The parameters a sign-in takes from a redirect; every other parameter is ignored.
struct Parameters {
    std::optional<QString> code;
    std::optional<QString> state;
    std::optional<QString> error;
    /// One of the three appeared more than once: the redirect is not trusted.
    bool ambiguous = false;

    friend bool operator==(const Parameters &, const Parameters &) = default;
};

/// Whether `url` is the redirect address `redirect`: both standardised, the same scheme
/// (ignoring case), user, password, host, port and path; query and fragment are not compared.
[[nodiscard]] bool matches(const QUrl &url, const QUrl &redirect);
/// The "code", "state" and "error" query parameters of `url`; an empty value counts as absent.
[[nodiscard]] Parameters parameters(const QUrl &url);
/// `urlText` read as an address: its parameters when it is the redirect `redirect`, else none.
[[nodiscard]] std::optional<Parameters> read(const QByteArray &urlText, const QUrl &redirect);
/// The authority's "error" value fit to show: the characters of an OAuth error code only
/// (letters, digits, "_", "-", "."), at most 64 of them; anything else gives "unknown_error".
[[nodiscard]] QString displayableErrorCode(const QString &error);

} // namespace OidcRedirect

} // namespace trelvo

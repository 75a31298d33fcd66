#pragma once

#include <QString>
#include <QUrl>

namespace quorvane::platform {

/// Base URLs of the maker's remote services. The build fixes defaults; the environment
/// variables QUORVANE_PRODUCT_API_URL, QUORVANE_IDENTITY_URL, QUORVANE_AUTHORITY_URL and
/// QUORVANE_MARKETING_CAPTURE_URL override them (development and tests point them at local fakes).
struct ServiceEndpoints {
    QUrl productApi;
    QUrl identity;
    QUrl authority;
    /// The maker's marketing opt-in capture service (initialised so that older three-address
    /// initialisers stay valid).
    QUrl marketingCapture {};
    /// The maker's web site with the legal, support and account pages (QUORVANE_WEBSITE_URL).
    QUrl website {};

    /// The variables that override the build's addresses, in the order of the fields.
    static constexpr const char *overrideVariables[] = { "QUORVANE_PRODUCT_API_URL", "QUORVANE_IDENTITY_URL",
        "QUORVANE_AUTHORITY_URL", "QUORVANE_MARKETING_CAPTURE_URL", "QUORVANE_WEBSITE_URL" };

    /// Build defaults with the environment's overrides applied.
    [[nodiscard]] static ServiceEndpoints fromEnvironment();
};

/// The one way every service URL is formed: `base` followed by `path`, with exactly one "/"
/// between them whether or not `base` ends or `path` starts with one. A query in `path`
/// ("dictations?limit=200") is kept as the URL's query. An empty path gives the base unchanged.
[[nodiscard]] QUrl joinUrl(const QUrl &base, const QString &path);

/// Whether requests that carry credentials may go to `url`: https, or plain http to a loopback
/// host (local development and tests).
[[nodiscard]] bool isTrustedTransport(const QUrl &url);

/// Whether `url`'s host is this machine: "localhost" or a loopback address.
[[nodiscard]] bool isLoopback(const QUrl &url);

} // namespace quorvane::platform

#pragma once

#include <QUrl>

namespace quorvane::platform {

/// Opens a web address in the user's default browser.
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;
    /// Returns whether a browser was asked to open it. Only "https" and "http" addresses are
    /// opened; any other scheme is refused, so an address from outside cannot start a program.
    virtual bool open(const QUrl &url) = 0;

    /// Whether `url` is an absolute "https" or "http" address with a host.
    [[nodiscard]] static bool isWebAddress(const QUrl &url)
    {
        const QString scheme = url.scheme().toLower();
        return url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http"))
            && !url.host().isEmpty();
    }
};

} // namespace quorvane::platform

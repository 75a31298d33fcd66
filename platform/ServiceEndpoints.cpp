/*
 * Builds service base URLs from build defaults or environment overrides, and supplies the shared
 * helpers that join paths and vet a URL's scheme and host. `fromEnvironment` reads
 * `overrideVariables` by index, so the array's order must match the initialiser's field order.
 */
#include "platform/ServiceEndpoints.h"

#include "platform/BuildConfig.h"

#include <QHostAddress>

namespace quorvane::platform {

namespace {

// An unset variable and one set to an empty value both fall back to the build default.
QUrl fromEnvOr(const char *variable, const char *fallback)
{
    const QByteArray value = qgetenv(variable);
    return QUrl(value.isEmpty() ? QString::fromUtf8(fallback) : QString::fromUtf8(value));
}

} // namespace

ServiceEndpoints ServiceEndpoints::fromEnvironment()
{
    const auto &variable = overrideVariables;
    return ServiceEndpoints {
        fromEnvOr(variable[0], QUORVANE_DEFAULT_PRODUCT_API_URL),
        fromEnvOr(variable[1], QUORVANE_DEFAULT_IDENTITY_URL),
        fromEnvOr(variable[2], QUORVANE_DEFAULT_AUTHORITY_URL),
        fromEnvOr(variable[3], QUORVANE_DEFAULT_MARKETING_CAPTURE_URL),
        fromEnvOr(variable[4], QUORVANE_DEFAULT_WEBSITE_URL),
    };
}

QUrl joinUrl(const QUrl &base, const QString &path)
{
    if (path.isEmpty())
        return base;
    QString relative = path;
    QString query;
    const qsizetype q = relative.indexOf(QLatin1Char('?'));
    if (q >= 0) {
        query = relative.mid(q + 1);
        relative.truncate(q);
    }
    while (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);

    QUrl url = base;
    QString basePath = url.path(QUrl::FullyEncoded);
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    url.setPath(basePath + QLatin1Char('/') + relative, QUrl::TolerantMode);
    // Without a ? in path the base's own query is kept unchanged.
    if (q >= 0)
        url.setQuery(query, QUrl::TolerantMode);
    return url;
}

bool isTrustedTransport(const QUrl &url)
{
    if (url.scheme() == QLatin1String("https"))
        return true;
    return url.scheme() == QLatin1String("http") && isLoopback(url);
}

bool isLoopback(const QUrl &url)
{
    const QString host = url.host();
    if (host == QLatin1String("localhost"))
        return true;
    // A host that does not parse as an IP address, such as any DNS name but localhost, gives a
    // null address and counts as not loopback.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace quorvane::platform

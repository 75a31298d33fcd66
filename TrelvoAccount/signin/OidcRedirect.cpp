/*
 * Checks that an incoming address is the app's redirect and takes the sign-in parameters from it.
 * read parses the text strictly, matches it on everything but query and fragment, and only then
 * reads "code", "state" and "error".
 */
#include "TrelvoAccount/signin/OidcRedirect.h"

#include <QUrlQuery>

namespace trelvo::OidcRedirect {

namespace {

QUrl standardised(const QUrl &url)
{
    // Path segments are normalised, so "/auth/../callback" compares equal to "/callback".
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::NormalizePathSegments);
}

} // namespace

bool matches(const QUrl &url, const QUrl &redirect)
{
    // An unparseable or relative address never matches, even when its path equals the redirect's
    // path.
    if (!url.isValid() || url.isRelative() || !redirect.isValid())
        return false;
    const QUrl a = standardised(url);
    const QUrl b = standardised(redirect);
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 && a.userName() == b.userName()
        && a.password() == b.password() && a.host() == b.host() && a.port() == b.port()
        && a.path(QUrl::FullyDecoded) == b.path(QUrl::FullyDecoded);
}

Parameters parameters(const QUrl &url)
{
    Parameters result;
    const QUrlQuery query(url);
    const auto take = [&](const QString &name, std::optional<QString> &out) {
        const QStringList values = query.allQueryItemValues(name, QUrl::FullyDecoded);
        // A name given twice, as in "state=a&state=b", marks the result ambiguous and leaves that
        // field empty.
        if (values.size() > 1)
            result.ambiguous = true;
        // "code=" with an empty value leaves code absent.
        if (values.size() == 1 && !values.first().isEmpty())
            out = values.first();
    };
    take(QStringLiteral("code"), result.code);
    take(QStringLiteral("state"), result.state);
    take(QStringLiteral("error"), result.error);
    return result;
}

std::optional<Parameters> read(const QByteArray &urlText, const QUrl &redirect)
{
    // Strict parsing makes malformed text an invalid address, which matches then rejects.
    const QUrl url(QString::fromUtf8(urlText), QUrl::StrictMode);
    if (!matches(url, redirect))
        return std::nullopt;
    return parameters(url);
}

QString displayableErrorCode(const QString &error)
{
    // "access_denied" comes back unchanged. An empty value, one over 64 characters, or one with a
    // space such as "bad code" gives the placeholder.
    if (error.isEmpty() || error.size() > 64)
        return QStringLiteral("unknown_error");
    for (const QChar c : error) {
        const bool allowed = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || c == QLatin1Char('_') || c == QLatin1Char('-') || c == QLatin1Char('.');
        if (!allowed)
            return QStringLiteral("unknown_error");
    }
    return error;
}

} // namespace trelvo::OidcRedirect

/*
 * Builds logger field maps for failures, with the endpoint cut at its first "?" or "#" so query
 * strings and fragments never reach the log.
 */
#include "TrelvoAccount/client/TrelvoRedaction.h"

namespace trelvo::TrelvoRedaction {

QString endpoint(const QString &text)
{
    const qsizetype query = text.indexOf(QLatin1Char('?'));
    const qsizetype fragment = text.indexOf(QLatin1Char('#'));
    // The earlier of the two markers wins. "/a?x=1#f" and "/a#f?x" both give "/a", and text with
    // neither marker is returned whole.
    qsizetype cut = -1;
    if (query >= 0 && fragment >= 0)
        cut = std::min(query, fragment);
    else
        cut = query >= 0 ? query : fragment;
    return cut < 0 ? text : text.left(cut);
}

TrelvoLogFields decodeFailure(const QString &endpointText, const std::optional<QString> &field)
{
    TrelvoLogFields fields {
        { QStringLiteral("endpoint"), endpoint(endpointText) },
        { QStringLiteral("class"), QStringLiteral("decode") },
    };
    if (field)
        fields.insert(QStringLiteral("field"), *field);
    return fields;
}

TrelvoLogFields transportFailure(const QString &endpointText, const HttpTransportError &error)
{
    TrelvoLogFields fields {
        { QStringLiteral("endpoint"), endpoint(endpointText) },
        { QStringLiteral("class"), QStringLiteral("transport") },
        { QStringLiteral("error_domain"), error.domain() },
        { QStringLiteral("error_code"), QString::number(error.code()) },
    };
    // "url_error" repeats the code, and it is added only when the transport error is a URL-loading
    // error.
    if (error.isUrlLoadingError())
        fields.insert(QStringLiteral("url_error"), QString::number(error.code()));
    return fields;
}

} // namespace trelvo::TrelvoRedaction

/*
 * Reads the deprecation reply header into a list of notices. The header value is split on commas
 * into notice texts, and each notice text is split on semicolons into a kind followed by
 * name=value parameters. An "endpoint" notice may carry a replacement URL, an expiry and a reason.
 * A "client" notice must carry a min-version and may carry a current version and a reason. Any
 * piece that cannot be read is dropped rather than failing the whole header, and
 * trelvoDeprecationNotices reads the header bytes of a reply as UTF-8 before parsing.
 */
#include "TrelvoAccount/client/TrelvoDeprecationParser.h"

#include "TrelvoAccount/client/TrelvoJSON.h"
#include "platform/TextTrim.h"

#include <QDate>
#include <QHash>
#include <QLocale>
#include <QTimeZone>

namespace trelvo {

namespace {

// Exactly "yyyy-MM-dd" in ASCII digits. The locale's reader also takes a signed year
// ("-2026-01-01"), a date that cannot be written back as one.
bool isPlainDay(const QString &text)
{
    // The text must be ten characters long, with dashes at indexes 4 and 7. For example,
    // "2026-01-31" passes, while "2026-1-31" fails on its length.
    if (text.size() != 10 || text[4] != QLatin1Char('-') || text[7] != QLatin1Char('-'))
        return false;
    // The other eight positions must be ASCII digits, so a sign, a space or any non-ASCII digit is
    // rejected before the locale reader sees the text.
    for (const int i : { 0, 1, 2, 3, 5, 6, 8, 9 }) {
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9'))
            return false;
    }
    return true;
}

std::optional<QDateTime> parseExpiry(const QString &text)
{
    // A full date-time is tried first, with whole seconds only. "2026-01-31T10:00:00Z" is taken
    // here, but "2026-01-31T10:00:00.5Z" fails both this step and the length check below, so it
    // gives no expiry.
    if (auto date = TrelvoJSON::parseInternetDate(text, false))
        return date;
    if (!isPlainDay(text))
        return std::nullopt;
    // The C locale makes the format independent of the user's locale. Impossible days such as
    // "2026-02-30" pass the shape check but give an invalid QDate here.
    const QDate day = QLocale::c().toDate(text, QStringLiteral("yyyy-MM-dd"));
    if (!day.isValid())
        return std::nullopt;
    // A bare day stands for midnight UTC at the start of that day.
    return QDateTime(day, QTime(0, 0), QTimeZone::utc());
}

std::optional<QUrl> parseReplacement(const QString &text)
{
    // StrictMode rejects malformed text instead of correcting it. Relative references are not
    // rejected here.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || text.isEmpty())
        return std::nullopt;
    return url;
}

std::optional<TrelvoDeprecationNotice> parseSingle(const QString &text)
{
    QStringList parts;
    // Empty segments from ";;" are skipped, as are segments that are empty after trimming. For
    // example, "endpoint; ;reason=x" gives the parts ["endpoint", "reason=x"].
    for (const QString &raw : text.split(QLatin1Char(';'))) {
        if (raw.isEmpty())
            continue;
        const QString part = quorvane::platform::TextTrim::trimWhiteSpace(raw);
        if (!part.isEmpty())
            parts.append(part);
    }
    if (parts.isEmpty())
        return std::nullopt;
    // The kind is compared in lower case, so "Endpoint" and "endpoint" are read alike.
    const QString kind = parts.first().toLower();

    QHash<QString, QString> parameters;
    // Every part after the kind is a parameter. A part with no "=" after its leading "=" signs is
    // ignored: "==a=b" gives name "a" and value "b", and "=a" is skipped.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString &part = parts.at(i);
        // Leading "=" are skipped; the first "=" after a non-empty name splits.
        qsizetype start = 0;
        while (start < part.size() && part.at(start) == QLatin1Char('='))
            ++start;
        const qsizetype equals = part.indexOf(QLatin1Char('='), start);
        if (equals < 0)
            continue;
        // Names are lower-cased so they match case-insensitively. Values keep their case.
        const QString name = quorvane::platform::TextTrim::trimWhiteSpace(part.mid(start, equals - start)).toLower();
        const QString value = quorvane::platform::TextTrim::trimWhiteSpace(part.mid(equals + 1));
        if (name.isEmpty() || value.isEmpty())
            continue;
        parameters.insert(name, value); // the last repeat wins
    }
    const auto optionalParameter = [&parameters](const char *name) -> std::optional<QString> {
        const auto it = parameters.constFind(QString::fromLatin1(name));
        if (it == parameters.constEnd())
            return std::nullopt;
        return *it;
    };

    // An endpoint notice is produced even without parameters. A replacement or expiry that fails
    // to parse becomes absent instead of dropping the notice.
    if (kind == QLatin1String("endpoint")) {
        std::optional<QUrl> replacement;
        if (auto text = optionalParameter("replacement"))
            replacement = parseReplacement(*text);
        std::optional<QDateTime> expires;
        if (auto text = optionalParameter("expires"))
            expires = parseExpiry(*text);
        return TrelvoDeprecationNotice::endpoint(replacement, expires, optionalParameter("reason"));
    }
    if (kind == QLatin1String("client")) {
        const auto minVersion = optionalParameter("min-version");
        // Without min-version the whole client notice is dropped.
        if (!minVersion)
            return std::nullopt;
        return TrelvoDeprecationNotice::client(*minVersion, optionalParameter("current"), optionalParameter("reason"));
    }
    // Notices of any other kind are dropped.
    return std::nullopt;
}

} // namespace

QList<TrelvoDeprecationNotice> TrelvoDeprecationParser::parse(const QString &headerValue)
{
    QList<TrelvoDeprecationNotice> notices;
    // The split takes no account of quoting, so a comma inside a value splits the notice. The text
    // after that comma is then read as a separate notice, whose first part must be a known kind
    // for it to be kept.
    for (const QString &piece : headerValue.split(QLatin1Char(','))) {
        const QString trimmed = quorvane::platform::TextTrim::trimWhiteSpace(piece);
        if (trimmed.isEmpty())
            continue;
        if (auto notice = parseSingle(trimmed))
            notices.append(*notice);
    }
    return notices;
}

QList<TrelvoDeprecationNotice> trelvoDeprecationNotices(const HttpResponse &response)
{
    const auto value = response.header(TrelvoDeprecationParser::headerName);
    // When the reply has no such header, the result is an empty list.
    if (!value)
        return {};
    return TrelvoDeprecationParser::parse(QString::fromUtf8(*value));
}

} // namespace trelvo

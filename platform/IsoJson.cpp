/*
 * Reads and writes the app's ISO 8601 dates and pretty-prints JSON. Formatting converts to UTC
 * first. Parsing matches one anchored pattern, checks each field with QDate and QTime, applies the
 * offset and returns UTC. encodePretty walks a value recursively and sorts object keys; it writes
 * plain ASCII strings directly and hands other strings and numbers to QJsonDocument, whose output
 * for strings passes through escapeByteOrderMarks.
 */
#include "platform/IsoJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>
#include <QTimeZone>

namespace quorvane::platform::IsoJson {

QString formatDate(const QDateTime &date)
{
    // Milliseconds are dropped, not rounded: 10:20:30.999 is written as 10:20:30Z.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

QString formatDateWithMilliseconds(const QDateTime &date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

namespace {

std::optional<QDateTime> parse(const QString &text, bool allowFraction)
{
    // Groups 1 to 6 are the date and time, 7 the fraction digits, 8 the "Z", and 9 to 11 the
    // offset's sign, hours and minutes; \z anchors at the very end, so a trailing line feed is
    // refused.
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})[Tt]([0-9]{2}):([0-9]{2}):"
                                                           "([0-9]{2})(?:\\.([0-9]+))?(?:([Zz])|([+-])([0-9]{2}):("
                                                           "[0-9]{2}))\\z"));
    const auto m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    if (!allowFraction && m.capturedLength(7) > 0)
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const int hour = m.captured(4).toInt();
    const int minute = m.captured(5).toInt();
    const int second = m.captured(6).toInt();
    int msec = 0;
    if (m.capturedLength(7) > 0)
        msec = (m.captured(7) + QStringLiteral("00")).left(3).toInt();
    const QTime time(hour, minute, second, msec);
    // QDate and QTime reject a 13th month, 30 February, hour 24 or second 60.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offsetSeconds = 0;
    // An empty group 8 means the numeric offset matched: "-05:30" yields -(5 × 3600 + 30 × 60) =
    // -19800 seconds.
    if (m.capturedLength(8) == 0) {
        const int oh = m.captured(10).toInt();
        const int om = m.captured(11).toInt();
        if (oh > 23 || om > 59)
            return std::nullopt;
        offsetSeconds = (oh * 3600 + om * 60) * (m.captured(9) == QLatin1String("-") ? -1 : 1);
    }
    const QDateTime result = QDateTime(date, time, Qt::OffsetFromUTC, offsetSeconds).toUTC();
    // An offset can move the instant out of the years 1 to 9999, which the formatters cannot write
    // back in four digits (the reader would then refuse a whole file for one date).
    if (!result.isValid() || result.date().year() < 1 || result.date().year() > 9999)
        return std::nullopt;
    return result;
}

// Printable ASCII other than the quote and the backslash stands for itself in JSON.
bool needsNoEscaping(const QString &text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u > 0x7e || u == u'"' || u == u'\\')
            return false;
    }
    return true;
}

void appendEscaped(QByteArray &out, const QString &text)
{
    // Most keys and many values are plain ASCII: write those directly, which makes encoding
    // large documents several times faster.
    if (needsNoEscaping(text)) {
        out.append('"').append(text.toLatin1()).append('"');
        return;
    }
    // QJsonDocument escapes exactly as JSON requires; take its string form without the brackets.
    const QByteArray array = escapeByteOrderMarks(QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact));
    out.append(array.constData() + 1, array.size() - 2);
}

void encode(QByteArray &out, const QJsonValue &value, int depth)
{
    // At depth 0, members are indented two spaces and the closing bracket none; each nesting level
    // adds two.
    const QByteArray indent(2 * (depth + 1), ' ');
    const QByteArray closingIndent(2 * depth, ' ');
    switch (value.type()) {
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        if (object.isEmpty()) {
            // An empty object or array still spans lines, with a blank line between its brackets:
            // "{\n\n}" at the top level.
            out.append("{\n\n").append(closingIndent).append('}');
            return;
        }
        QStringList keys = object.keys();
        // QString ordering compares UTF-16 code units, so "B" sorts before "a".
        std::sort(keys.begin(), keys.end());
        out.append("{\n");
        for (qsizetype i = 0; i < keys.size(); ++i) {
            out.append(indent);
            appendEscaped(out, keys[i]);
            out.append(" : ");
            encode(out, object.value(keys[i]), depth + 1);
            if (i + 1 < keys.size())
                out.append(',');
            out.append('\n');
        }
        out.append(closingIndent).append('}');
        return;
    }
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        if (array.isEmpty()) {
            out.append("[\n\n").append(closingIndent).append(']');
            return;
        }
        out.append("[\n");
        for (qsizetype i = 0; i < array.size(); ++i) {
            out.append(indent);
            encode(out, array.at(i), depth + 1);
            if (i + 1 < array.size())
                out.append(',');
            out.append('\n');
        }
        out.append(closingIndent).append(']');
        return;
    }
    case QJsonValue::String:
        appendEscaped(out, value.toString());
        return;
    case QJsonValue::Bool:
        out.append(value.toBool() ? "true" : "false");
        return;
    // Numbers and null take Qt's compact form, cut from inside a one-element array: "[1.5]" gives
    // "1.5".
    default: {
        const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        out.append(array.constData() + 1, array.size() - 2);
        return;
    }
    }
}

} // namespace

std::optional<QDateTime> parseDate(const QString &text)
{
    return parse(text, true);
}

std::optional<QDateTime> parseDateWholeSeconds(const QString &text)
{
    // The pattern still matches a fraction; passing false makes parse refuse "...:30.5Z" after the
    // match.
    return parse(text, false);
}

QByteArray escapeByteOrderMarks(QByteArray json)
{
    // Outside strings Qt's writer puts ASCII only, so the UTF-8 form of U+FEFF is always in one.
    return json.replace("\xEF\xBB\xBF", "\\ufeff");
}

QByteArray encodePretty(const QJsonValue &value)
{
    QByteArray out;
    encode(out, value, 0);
    return out;
}

} // namespace quorvane::platform::IsoJson

/*
 * Implements the JSON conventions of the account library on top of QJsonDocument and the
 * platform's IsoJson helpers. Encoding turns an object into compact bytes and escapes byte order
 * marks. Decoding goes from decodeObject through required or optional to a typed converter, and
 * each failure throws TrelvoDecodingError naming the key concerned. A missing member and a null
 * member are treated alike.
 */
#include "TrelvoAccount/client/TrelvoJSON.h"

#include "platform/IsoJson.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace trelvo::TrelvoJSON {

QString formatDate(const QDateTime &date)
{
    return quorvane::platform::IsoJson::formatDateWithMilliseconds(date);
}

std::optional<QDateTime> parseInternetDate(const QString &text, bool allowFraction)
{
    // allowFraction picks between the two platform parsers. Both return no value for text they
    // reject.
    return allowFraction ? quorvane::platform::IsoJson::parseDate(text)
                         : quorvane::platform::IsoJson::parseDateWholeSeconds(text);
}

QDateTime decodeDate(const QJsonValue &value)
{
    // A date given as a number or any other non-string JSON value fails before parsing.
    if (!value.isString())
        throw TrelvoDecodingError(QStringLiteral("Expected a date string"));
    const QString text = value.toString();
    // When members are read, a fractional second is allowed.
    if (auto date = parseInternetDate(text, true))
        return *date;
    throw TrelvoDecodingError(QStringLiteral("Bad ISO 8601 date: ") + text);
}

QByteArray encodeObject(const QJsonObject &object)
{
    // The compact document text is passed through the platform's byte-order-mark escaping before
    // it is returned.
    return quorvane::platform::IsoJson::escapeByteOrderMarks(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QJsonObject decodeObject(const QByteArray &data)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    // The error message carries Qt's own description of the parse failure.
    if (error.error != QJsonParseError::NoError)
        throw TrelvoDecodingError(QStringLiteral("The data isn't valid JSON: ") + error.errorString());
    // Valid JSON whose top level is an array or a scalar is still rejected.
    if (!document.isObject())
        throw TrelvoDecodingError(QStringLiteral("Expected a JSON object"));
    return document.object();
}

QJsonValue required(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    // An explicit null counts as missing, so {"a": null} fails for a required "a".
    if (value.isUndefined() || value.isNull())
        throw TrelvoDecodingError(QStringLiteral("Missing value for key \"%1\"").arg(key));
    return value;
}

std::optional<QJsonValue> optional(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return value;
}

QString toString(const QJsonValue &value, const QString &key)
{
    if (!value.isString())
        throw TrelvoDecodingError(QStringLiteral("Expected a string for key \"%1\"").arg(key));
    return value.toString();
}

bool toBool(const QJsonValue &value, const QString &key)
{
    if (!value.isBool())
        throw TrelvoDecodingError(QStringLiteral("Expected a truth value for key \"%1\"").arg(key));
    return value.toBool();
}

qint64 toInteger(const QJsonValue &value, const QString &key)
{
    const double number = value.toDouble();
    // 2^63 is not representable as qint64; the bound keeps the conversion defined.
    if (!value.isDouble() || std::floor(number) != number || number < -9.2233720368547758e18
        || number >= 9.2233720368547758e18)
        throw TrelvoDecodingError(QStringLiteral("Expected an integer for key \"%1\"").arg(key));
    // The range check above keeps this cast inside qint64.
    return static_cast<qint64>(number);
}

QString requiredString(const QJsonObject &object, const QString &key)
{
    return toString(required(object, key), key);
}

std::optional<QString> optionalString(const QJsonObject &object, const QString &key)
{
    // A member that is present but of the wrong type still throws, even though the member is
    // optional.
    if (auto value = optional(object, key))
        return toString(*value, key);
    return std::nullopt;
}

bool requiredBool(const QJsonObject &object, const QString &key)
{
    return toBool(required(object, key), key);
}

std::optional<bool> optionalBool(const QJsonObject &object, const QString &key)
{
    if (auto value = optional(object, key))
        return toBool(*value, key);
    return std::nullopt;
}

std::optional<qint64> optionalInteger(const QJsonObject &object, const QString &key)
{
    if (auto value = optional(object, key))
        return toInteger(*value, key);
    return std::nullopt;
}

QDateTime requiredDate(const QJsonObject &object, const QString &key)
{
    return decodeDate(required(object, key));
}

std::optional<QDateTime> optionalDate(const QJsonObject &object, const QString &key)
{
    if (auto value = optional(object, key))
        return decodeDate(*value);
    return std::nullopt;
}

void insertIfPresent(QJsonObject &object, const QString &key, const std::optional<QDateTime> &value)
{
    // This non-template overload is chosen for dates, so they are written as formatDate text in
    // UTC with milliseconds.
    if (value)
        object.insert(key, formatDate(*value));
}

} // namespace trelvo::TrelvoJSON

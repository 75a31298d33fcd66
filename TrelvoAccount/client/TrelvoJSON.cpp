#include "TrelvoAccount/client/TrelvoJSON.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

#include <cmath>

namespace trelvo::TrelvoJSON {

QString formatDate(const QDateTime &date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

std::optional<QDateTime> parseInternetDate(const QString &text, bool allowFraction)
{
    // ASCII digits only: \d would also take other scripts' digits.
    static const QRegularExpression pattern(
        QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(?:\\.([0-9]+))?(?:(Z)|([+-])"
                       "([0-9]{2}):([0-9]{2}))$"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    if (!allowFraction && match.capturedLength(7) > 0)
        return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    int msec = 0;
    if (match.capturedLength(7) > 0)
        msec = (match.captured(7) + QStringLiteral("00")).left(3).toInt();
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(), msec);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offset = 0;
    if (match.capturedLength(8) == 0) {
        const int hours = match.captured(10).toInt();
        const int minutes = match.captured(11).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offset = (hours * 3600 + minutes * 60) * (match.captured(9) == QLatin1String("-") ? -1 : 1);
    }
    const QDateTime result(date, time, Qt::OffsetFromUTC, offset);
    if (!result.isValid())
        return std::nullopt;
    return result.toUTC();
}

QDateTime decodeDate(const QJsonValue &value)
{
    if (!value.isString())
        throw TrelvoDecodingError(QStringLiteral("Expected a date string"));
    const QString text = value.toString();
    if (auto date = parseInternetDate(text, true))
        return *date;
    throw TrelvoDecodingError(QStringLiteral("Bad ISO 8601 date: ") + text);
}

QByteArray encodeObject(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject decodeObject(const QByteArray &data)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError)
        throw TrelvoDecodingError(QStringLiteral("The data isn't valid JSON: ") + error.errorString());
    if (!document.isObject())
        throw TrelvoDecodingError(QStringLiteral("Expected a JSON object"));
    return document.object();
}

QJsonValue required(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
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
    return static_cast<qint64>(number);
}

QString requiredString(const QJsonObject &object, const QString &key)
{
    return toString(required(object, key), key);
}

std::optional<QString> optionalString(const QJsonObject &object, const QString &key)
{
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
    if (value)
        object.insert(key, formatDate(*value));
}

} // namespace trelvo::TrelvoJSON

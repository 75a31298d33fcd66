#pragma once

#include "TrelvoAccount/client/TrelvoDecodingError.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace trelvo {

/// The account library's one JSON convention for every record it sends, receives or stores:
/// compact output, absent optional values left out, dates as RFC 3339 text written in UTC with
/// three fractional digits and read with or without a fraction. Records provide
/// `QJsonObject toJson() const` and `static T fromJson(const QJsonObject &)` (throwing
/// TrelvoDecodingError); `encode` and `decode` turn them into bytes and back.
namespace TrelvoJSON {

/// "2026-01-31T10:00:00.000Z".
[[nodiscard]] QString formatDate(const QDateTime &date);
/// Strict internet date-time: "YYYY-MM-DDTHH:MM:SS", an optional fraction when `allowFraction`,
/// then "Z" or "+HH:MM"/"-HH:MM". Anything else gives no value. The result is in UTC.
[[nodiscard]] std::optional<QDateTime> parseInternetDate(const QString &text, bool allowFraction = true);
/// A date member as the reader takes it; throws "Bad ISO 8601 date: <text>" for unreadable text.
[[nodiscard]] QDateTime decodeDate(const QJsonValue &value);

/// Compact UTF-8 JSON of an object.
[[nodiscard]] QByteArray encodeObject(const QJsonObject &object);
/// The bytes as one JSON object; throws TrelvoDecodingError otherwise.
[[nodiscard]] QJsonObject decodeObject(const QByteArray &data);

template <typename T> [[nodiscard]] QByteArray encode(const T &value)
{
    return encodeObject(value.toJson());
}

template <typename T> [[nodiscard]] T decode(const QByteArray &data)
{
    return T::fromJson(decodeObject(data));
}

// Member readers. A required member that is missing or null fails; an optional member that is
// missing or null is absent; a member of the wrong JSON type fails either way.
[[nodiscard]] QJsonValue required(const QJsonObject &object, const QString &key);
[[nodiscard]] std::optional<QJsonValue> optional(const QJsonObject &object, const QString &key);
[[nodiscard]] QString toString(const QJsonValue &value, const QString &key);
[[nodiscard]] bool toBool(const QJsonValue &value, const QString &key);
[[nodiscard]] qint64 toInteger(const QJsonValue &value, const QString &key);
[[nodiscard]] QString requiredString(const QJsonObject &object, const QString &key);
[[nodiscard]] std::optional<QString> optionalString(const QJsonObject &object, const QString &key);
[[nodiscard]] bool requiredBool(const QJsonObject &object, const QString &key);
[[nodiscard]] std::optional<bool> optionalBool(const QJsonObject &object, const QString &key);
[[nodiscard]] std::optional<qint64> optionalInteger(const QJsonObject &object, const QString &key);
[[nodiscard]] QDateTime requiredDate(const QJsonObject &object, const QString &key);
[[nodiscard]] std::optional<QDateTime> optionalDate(const QJsonObject &object, const QString &key);

/// Writes `value` under `key` only when it is present.
template <typename T> void insertIfPresent(QJsonObject &object, const QString &key, const std::optional<T> &value)
{
    if (value)
        object.insert(key, *value);
}
void insertIfPresent(QJsonObject &object, const QString &key, const std::optional<QDateTime> &value);

} // namespace TrelvoJSON

} // namespace trelvo

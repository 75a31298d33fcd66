#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace quorvane::platform {

/// The app's shared JSON conventions for stored files and the product API: ISO 8601 dates in
/// whole seconds, UTC ("2025-03-01T10:20:30Z"), and pretty-printed output with sorted keys.
namespace IsoJson {

/// "2025-03-01T10:20:30Z": UTC, whole seconds (a fraction is dropped).
[[nodiscard]] QString formatDate(const QDateTime &date);
/// "2025-03-01T10:20:30.123Z": UTC with milliseconds.
[[nodiscard]] QString formatDateWithMilliseconds(const QDateTime &date);

/// Parses an internet date-time strictly: "YYYY-MM-DDTHH:MM:SS" with an optional fraction and a
/// mandatory zone ("Z" or "±HH:MM"). A time without a zone, a date alone or a malformed field is refused.
[[nodiscard]] std::optional<QDateTime> parseDate(const QString &text);

/// The decoder's form: whole seconds only ("...:30Z" or "...:30+02:00"); a fraction is refused.
[[nodiscard]] std::optional<QDateTime> parseDateWholeSeconds(const QString &text);

/// Pretty-printed JSON (two-space indent, "key" : value) with object keys sorted by code unit,
/// and "/" left unescaped. Always ends without a trailing line feed.
[[nodiscard]] QByteArray encodePretty(const QJsonValue &value);

/// `json` (as Qt's writer makes it) with every U+FEFF written as the escape "\ufeff". Qt's reader
/// drops a U+FEFF that begins a string, so written raw it would not read back.
[[nodiscard]] QByteArray escapeByteOrderMarks(QByteArray json);

} // namespace IsoJson

} // namespace quorvane::platform

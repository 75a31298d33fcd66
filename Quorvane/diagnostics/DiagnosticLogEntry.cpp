/*
 * Converts a log record to and from one JSON object, and to and from a single compact JSON line.
 * The four text keys are always written and must be strings when read back. The two exception keys
 * are written only when set; when read, they may be absent or null but are otherwise required to
 * be strings. So an entry written by toJson and read back by fromJson comes out equal to the
 * original.
 */
#include "Quorvane/diagnostics/DiagnosticLogEntry.h"

#include <QJsonDocument>

namespace quorvane {

QJsonObject DiagnosticLogEntry::toJson() const
{
    QJsonObject object{
        {QStringLiteral("ts"), ts},
        {QStringLiteral("level"), level},
        {QStringLiteral("category"), category},
        {QStringLiteral("msg"), msg},
    };
    // An unset exception field leaves its key out rather than writing a JSON null.
    if (exceptionType)
        object.insert(QStringLiteral("exceptionType"), *exceptionType);
    if (exceptionMessage)
        object.insert(QStringLiteral("exceptionMessage"), *exceptionMessage);
    return object;
}

QByteArray DiagnosticLogEntry::toJsonLine() const
{
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

std::optional<DiagnosticLogEntry> DiagnosticLogEntry::fromJson(const QJsonObject &object)
{
    const auto text = [&object](const char *key) -> std::optional<QString> {
        const QJsonValue v = object.value(QLatin1String(key));
        if (!v.isString())
            return std::nullopt;
        return v.toString();
    };
    // Absent or null means unset. Any other non-string value clears ok, so the entry is rejected
    // below instead of keeping the empty text that toString() returns for it.
    const auto optionalText = [&object](const char *key, bool &ok) -> std::optional<QString> {
        const QJsonValue v = object.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        if (!v.isString())
            ok = false;
        return v.toString();
    };
    const auto ts = text("ts");
    const auto level = text("level");
    const auto category = text("category");
    const auto msg = text("msg");
    if (!ts || !level || !category || !msg)
        return std::nullopt;
    // Both exception reads share this flag, so a bad value in either key rejects the whole entry.
    bool ok = true;
    DiagnosticLogEntry entry{*ts, *level, *category, *msg, optionalText("exceptionType", ok),
                             optionalText("exceptionMessage", ok)};
    if (!ok)
        return std::nullopt;
    return entry;
}

std::optional<DiagnosticLogEntry> DiagnosticLogEntry::fromJsonLine(const QByteArray &line)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    // Bad JSON, and valid JSON that is an array or a scalar, both give nothing, the same result as
    // a malformed object.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return fromJson(doc.object());
}

} // namespace quorvane

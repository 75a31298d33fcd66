#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace quorvane {

/// One captured log record: the unit of the ring, the disk log and diagnostic reports.
struct DiagnosticLogEntry {
    QString ts;
    QString level;
    QString category;
    QString msg;
    std::optional<QString> exceptionType;
    std::optional<QString> exceptionMessage;

    bool operator==(const DiagnosticLogEntry &) const = default;

    /// JSON object with "ts", "level", "category", "msg" and, only when present, the two exception keys.
    [[nodiscard]] QJsonObject toJson() const;
    /// Compact JSON, no line breaks.
    [[nodiscard]] QByteArray toJsonLine() const;
    /// Requires the four text keys; the exception keys are optional. Nothing when malformed.
    [[nodiscard]] static std::optional<DiagnosticLogEntry> fromJson(const QJsonObject &object);
    [[nodiscard]] static std::optional<DiagnosticLogEntry> fromJsonLine(const QByteArray &line);
};

} // namespace quorvane

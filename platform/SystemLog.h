#pragma once

#include <QString>

namespace quorvane::platform {

/// The system log's message types, in rising severity.
enum class SystemLogType { Debug, Info, Default, Error };

/// The system-wide log (journal / stderr through Qt's logging categories), addressed by a
/// reverse-DNS subsystem and a category, as "dev.trelvo.quorvane" / "diagnostics".
class SystemLog
{
public:
    virtual ~SystemLog() = default;
    [[nodiscard]] virtual bool isEnabled(const QString &subsystem, const QString &category, SystemLogType type) const = 0;
    /// Writes one line "[tag] message" (the caller formats the text).
    virtual void write(const QString &subsystem, const QString &category, SystemLogType type, const QString &text) = 0;
};

} // namespace quorvane::platform

#pragma once

#include <QString>

namespace trelvo {

/// The account library's log levels, in rising severity.
enum class TrelvoLogLevel { debug, info, warning, error };

/// The level's text form ("debug", "info", "warning", "error").
[[nodiscard]] inline QString trelvoLogLevelName(TrelvoLogLevel level)
{
    switch (level) {
    case TrelvoLogLevel::debug:
        return QStringLiteral("debug");
    case TrelvoLogLevel::info:
        return QStringLiteral("info");
    case TrelvoLogLevel::warning:
        return QStringLiteral("warning");
    case TrelvoLogLevel::error:
        return QStringLiteral("error");
    }
    return QStringLiteral("error");
}

} // namespace trelvo

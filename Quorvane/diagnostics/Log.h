#pragma once

#include "Quorvane/diagnostics/ErrorInfo.h"
#include "TrelvoAccount/client/TrelvoLogLevel.h"

#include <QMap>
#include <QString>

#include <functional>
#include <optional>

namespace quorvane {

/// The logging facade. Every entry is level-filtered, redacted, kept in the diagnostic ring,
/// written to the system log and appended to the disk log; warnings and errors also go to the
/// anonymous error reporter. Callable from any thread; never fails.
///
/// Messages start with the operation's name and a colon where there is one ("push: HTTP 500").
class Log
{
public:
    /// Receives warnings and errors for the error reporter: level, the event text (already
    /// redacted) and {"category": category}.
    using ReporterSink
        = std::function<void(trelvo::TrelvoLogLevel level, const QString &event, const QMap<QString, QString> &fields)>;

    static void warn(const QString &category, const QString &message, const std::optional<ErrorInfo> &error = {});
    static void error(const QString &category, const QString &message, const std::optional<ErrorInfo> &error = {});
    /// Shorthand for DiagnosticLogBuffer::shared().add("info", category, message).
    static void info(const QString &category, const QString &message);

    /// Installs (or with an empty function removes) the error reporter's entry. Returns once no
    /// thread is still inside the previous one, so what it calls into may be destroyed next.
    static void setReporterSink(ReporterSink sink);
};

} // namespace quorvane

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
    /// Installing one first hands it, in order, what `holdReports` kept, and ends the holding.
    static void setReporterSink(ReporterSink sink);

    /// Whether the user agrees to error reports now; read on the logging thread.
    using ConsentCheck = std::function<bool()>;
    /// From now until a reporter sink is installed, keeps the warnings and errors logged while
    /// `consent` answers true (at most `maxHeldReports`; those logged without consent are never
    /// sent, however the consent changes later). The reporter starts after the launch, and the
    /// launch's own warnings are among those worth reporting.
    static void holdReports(ConsentCheck consent);
    static constexpr int maxHeldReports = 50;
};

} // namespace quorvane

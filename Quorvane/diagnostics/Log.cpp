#include "Quorvane/diagnostics/Log.h"

#include "Quorvane/diagnostics/DiagnosticLogBuffer.h"
#include "Quorvane/diagnostics/DiagnosticRedaction.h"

#include <memory>
#include <mutex>

namespace quorvane {

namespace {

std::mutex &sinkMutex()
{
    static std::mutex m;
    return m;
}

std::shared_ptr<Log::ReporterSink> &sinkSlot()
{
    static std::shared_ptr<Log::ReporterSink> slot;
    return slot;
}

void report(trelvo::TrelvoLogLevel level, const QString &category, const QString &redactedMessage)
{
    std::shared_ptr<Log::ReporterSink> sink;
    {
        std::lock_guard lock(sinkMutex());
        sink = sinkSlot();
    }
    if (!sink || !*sink)
        return;
    (*sink)(level, redactedMessage, {{QStringLiteral("category"), category}});
}

} // namespace

void Log::warn(const QString &category, const QString &message, const std::optional<ErrorInfo> &error)
{
    // The reporter gets the same redacted text as the log: its own normalisation does not
    // remove tokens or keyed secrets.
    const QString redacted = DiagnosticRedaction::redact(message);
    DiagnosticLogBuffer::shared().addRedacted(QStringLiteral("warn"), category, redacted, error);
    report(trelvo::TrelvoLogLevel::warning, category, redacted);
}

void Log::error(const QString &category, const QString &message, const std::optional<ErrorInfo> &error)
{
    const QString redacted = DiagnosticRedaction::redact(message);
    DiagnosticLogBuffer::shared().addRedacted(QStringLiteral("error"), category, redacted, error);
    report(trelvo::TrelvoLogLevel::error, category, redacted);
}

void Log::info(const QString &category, const QString &message)
{
    DiagnosticLogBuffer::shared().add(QStringLiteral("info"), category, message);
}

void Log::setReporterSink(ReporterSink sink)
{
    auto next = sink ? std::make_shared<ReporterSink>(std::move(sink)) : nullptr;
    std::lock_guard lock(sinkMutex());
    sinkSlot() = std::move(next);
}

} // namespace quorvane

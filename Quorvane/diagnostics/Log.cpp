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

void report(trelvo::TrelvoLogLevel level, const QString &category, const QString &message)
{
    std::shared_ptr<Log::ReporterSink> sink;
    {
        std::lock_guard lock(sinkMutex());
        sink = sinkSlot();
    }
    if (!sink || !*sink)
        return;
    // The reporter gets the same redacted text as the log: its own normalisation does not
    // remove tokens or keyed secrets.
    (*sink)(level, DiagnosticRedaction::redact(message), {{QStringLiteral("category"), category}});
}

} // namespace

void Log::warn(const QString &category, const QString &message, const std::optional<ErrorInfo> &error)
{
    DiagnosticLogBuffer::shared().add(QStringLiteral("warn"), category, message, error);
    report(trelvo::TrelvoLogLevel::warning, category, message);
}

void Log::error(const QString &category, const QString &message, const std::optional<ErrorInfo> &error)
{
    DiagnosticLogBuffer::shared().add(QStringLiteral("error"), category, message, error);
    report(trelvo::TrelvoLogLevel::error, category, message);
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

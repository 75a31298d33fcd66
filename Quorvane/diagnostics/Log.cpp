#include "Quorvane/diagnostics/Log.h"

#include "Quorvane/diagnostics/DiagnosticLogBuffer.h"
#include "Quorvane/diagnostics/DiagnosticRedaction.h"
#include "platform/GuardedPointer.h"

#include <memory>
#include <mutex>

namespace quorvane {

namespace {

// The sink runs outside every lock; removing it waits for the calls already inside it, so the
// reporter behind it can be destroyed while other threads still log.
platform::GuardedPointer<Log::ReporterSink> &sinkPointer()
{
    static platform::GuardedPointer<Log::ReporterSink> pointer;
    return pointer;
}

std::mutex &sinkOwnerMutex()
{
    static std::mutex m;
    return m;
}

std::unique_ptr<Log::ReporterSink> &ownedSink()
{
    static std::unique_ptr<Log::ReporterSink> sink;
    return sink;
}

void report(trelvo::TrelvoLogLevel level, const QString &category, const QString &redactedMessage)
{
    sinkPointer().with([&](const Log::ReporterSink &sink) {
        sink(level, redactedMessage, { { QStringLiteral("category"), category } });
    });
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
    auto next = sink ? std::make_unique<ReporterSink>(std::move(sink)) : nullptr;
    std::lock_guard lock(sinkOwnerMutex());
    sinkPointer().reset(next.get());
    ownedSink() = std::move(next);
}

} // namespace quorvane

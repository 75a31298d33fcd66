#include "Quorvane/diagnostics/Log.h"

#include "Quorvane/diagnostics/DiagnosticLogBuffer.h"
#include "Quorvane/diagnostics/DiagnosticRedaction.h"
#include "platform/GuardedPointer.h"

#include <memory>
#include <mutex>
#include <vector>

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

// What is logged for the reporter before its sink exists.
struct HeldReport {
    trelvo::TrelvoLogLevel level;
    QString event;
    QMap<QString, QString> fields;
};

struct Holding {
    std::mutex mutex;
    Log::ConsentCheck consent; // empty: not holding
    std::vector<HeldReport> reports;
};

Holding &holding()
{
    static Holding h;
    return h;
}

void report(trelvo::TrelvoLogLevel level, const QString &category, const QString &redactedMessage)
{
    QMap<QString, QString> fields { { QStringLiteral("category"), category } };
    Holding &held = holding();
    Log::ConsentCheck consent;
    {
        std::lock_guard lock(held.mutex);
        consent = held.consent;
    }
    if (consent) {
        // Consent as it stands now decides, as it would for a reporter already running. Asked
        // outside the lock: reading it must not wait for another thread's log line.
        const bool allowed = consent();
        std::lock_guard lock(held.mutex);
        if (held.consent) {
            if (allowed && held.reports.size() < std::size_t(Log::maxHeldReports))
                held.reports.push_back({ level, redactedMessage, std::move(fields) });
            return;
        }
        // The sink was installed meanwhile: it takes this one directly.
    }
    sinkPointer().with([&](const Log::ReporterSink &sink) { sink(level, redactedMessage, fields); });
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
    std::vector<HeldReport> held;
    {
        std::lock_guard lock(sinkOwnerMutex());
        {
            // The sink is in place before the holding ends, so nothing logged meanwhile is lost.
            Holding &holder = holding();
            std::lock_guard holdLock(holder.mutex);
            sinkPointer().reset(next.get());
            ownedSink() = std::move(next);
            holder.consent = {};
            held = std::exchange(holder.reports, {});
        }
    }
    if (held.empty())
        return;
    sinkPointer().with([&](const ReporterSink &installed) {
        for (const HeldReport &report : held)
            installed(report.level, report.event, report.fields);
    });
}

void Log::holdReports(ConsentCheck consent)
{
    Holding &holder = holding();
    std::lock_guard lock(holder.mutex);
    holder.consent = std::move(consent);
    holder.reports.clear();
}

} // namespace quorvane

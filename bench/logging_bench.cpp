/*
 * Measures what logging costs the app. BM_LogIntoRingAndDisk feeds 100 identical entries per
 * iteration into a DiagnosticLogBuffer wired to in-memory defaults, the real clock, a system log
 * that discards everything, and a disk log in a temporary folder. BM_Redact times
 * DiagnosticRedaction::redact alone on one fixed message.
 */
#include "Quorvane/diagnostics/DiagnosticDiskLog.h"
#include "Quorvane/diagnostics/DiagnosticLogBuffer.h"
#include "Quorvane/diagnostics/DiagnosticRedaction.h"
#include "platform/fake/InMemoryDefaults.h"
#include "platform/fake/RecordingSystemLog.h"
#include "platform/linux/SystemClock.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

using namespace quorvane;

namespace {

// Reports every subsystem and type as enabled and drops what it is given, so the system log adds
// no output cost to the measurement.
class NullSystemLog final : public platform::SystemLog
{
public:
    bool isEnabled(const QString &, const QString &, platform::SystemLogType) const override { return true; }
    void write(const QString &, const QString &, platform::SystemLogType, const QString &) override {}
};

// Entries per second through the whole capture path: filter, redaction, ring, and the disk log
// (the queue is drained inside the timing so disk writes are counted too).
void BM_LogIntoRingAndDisk(benchmark::State &state)
{
    QTemporaryDir dir;
    platform::SystemClock clock;
    platform::InMemoryDefaults defaults;
    NullSystemLog systemLog;
    DiagnosticDiskLog disk(dir.path(), clock);
    DiagnosticLogBuffer buffer({&defaults, &clock, &systemLog, &disk});
    const QString message = QStringLiteral("transcribe: HTTP 502 from upstream after 1834 ms, retrying (attempt 2)");
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i)
            buffer.add(QStringLiteral("info"), QStringLiteral("dictation"), message);
        disk.queue().flush();
    }
    // The 100 must match the inner loop's count; change both together.
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_LogIntoRingAndDisk)->Unit(benchmark::kMillisecond);

void BM_Redact(benchmark::State &state)
{
    const QString message = QStringLiteral(
        "push: Authorization: Bearer abc.def token=xyz user jane@example.com at 10.0.0.1 /home/jane/x");
    // DoNotOptimize keeps the result in use, so the compiler cannot drop the call.
    for (auto _ : state)
        benchmark::DoNotOptimize(DiagnosticRedaction::redact(message));
}
BENCHMARK(BM_Redact);

} // namespace

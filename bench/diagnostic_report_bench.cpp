#include "Quorvane/diagnostics/DiagnosticUploader.h"
#include "Quorvane/diagnostics/MinimalZipBuilder.h"

#include <benchmark/benchmark.h>

#include <QDateTime>

using namespace quorvane;

namespace {

// A full report's worth of rows: the ring's 200 entries plus 200 from disk, half of them duplicates.
QList<DiagnosticLogEntry> rows(int count, int offset)
{
    QList<DiagnosticLogEntry> out;
    for (int i = 0; i < count; ++i) {
        const int n = i + offset;
        out.append({ QStringLiteral("2025-03-01T10:%1:%2.%3Z")
                         .arg(n / 3600 % 60, 2, 10, QLatin1Char('0'))
                         .arg(n / 60 % 60, 2, 10, QLatin1Char('0'))
                         .arg(n % 1000, 3, 10, QLatin1Char('0')),
            QStringLiteral("warn"), QStringLiteral("dictation"),
            QStringLiteral("transcribe: HTTP 502 from the service after %1 ms, retrying").arg(n), std::nullopt,
            std::nullopt });
    }
    return out;
}

// The off-main-thread part of a report: merge, serialise "diagnostic.json" and zip it.
void BM_BuildReportArchive(benchmark::State &state)
{
    const QList<DiagnosticLogEntry> ring = rows(200, 100);
    const QList<DiagnosticLogEntry> disk = rows(200, 0);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (auto _ : state) {
        const QByteArray document = DiagnosticUploader::reportDocument(
            DiagnosticUploader::mergeLogRows(ring, disk), now, QStringLiteral("1.4.2 (build 57)"));
        auto archive = MinimalZipBuilder::makeArchive({ { QStringLiteral("diagnostic.json"), document } }, now);
        benchmark::DoNotOptimize(archive);
    }
}
BENCHMARK(BM_BuildReportArchive);

// CRC-32 throughput over the largest archive a report may carry.
void BM_Crc32OfMaxBlob(benchmark::State &state)
{
    const QByteArray data(DiagnosticUploader::maxBlobBytes, 'x');
    for (auto _ : state)
        benchmark::DoNotOptimize(MinimalZipBuilder::crc32(data));
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_Crc32OfMaxBlob);

} // namespace

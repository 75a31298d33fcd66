// Saving a long realistic history as the app does after every change: the history's own writer
// thread encodes the list and replaces history.json atomically. Unlike history_bench, this program
// leaves the allocator as the app has it, so memory that a save takes fresh each time is paid for
// here as it is in the app (`BM_FirstTouch50MB` in history_bench shows what that costs).
//
// Goal: the app's saves (`BM_SaveAsTheAppRuns`) cost at most 1.5x the CPU time of the same saves
// with their memory reused (`BM_SaveWithMemoryReused`), and write the same bytes.
#include "Quorvane/history/TranscriptHistory.h"
#include "Quorvane/history/TranscriptHistoryCodec.h"
#include "bench/BenchHistoryItems.h"
#include "platform/AtomicFile.h"
#include "platform/fake/FakeTime.h"
#include "platform/fake/InMemoryDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>

using quorvane::TranscriptHistory;
using quorvane::TranscriptHistoryCodec;
using Item = TranscriptHistory::Item;

namespace {

const QDateTime kStart = QDateTime::fromSecsSinceEpoch(1714564800, Qt::UTC);

const QList<Item> &realisticItems(int count)
{
    static std::map<int, QList<Item>> made;
    QList<Item> &items = made[count];
    if (items.isEmpty())
        items = quorvane::bench::realisticHistoryItems(count, kStart);
    return items;
}

void sizes(benchmark::internal::Benchmark *benchmark)
{
    benchmark->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One save after another, each a full write on the history's writer thread.
void BM_SaveAsTheAppRuns(benchmark::State &state)
{
    QTemporaryDir dir;
    quorvane::platform::InMemoryDefaults defaults;
    quorvane::platform::FakeTime time;
    TranscriptHistory history(defaults, time, dir.path());
    history.setItems(realisticItems(int(state.range(0))));
    // The first save of the run is not counted, as for the anchor.
    history.persist();
    history.flush();
    for (auto _ : state) {
        history.persist();
        history.flush();
    }
    if (readAll(history.fileURL()) != TranscriptHistory::encode(history.items()))
        state.SkipWithError("the file does not hold the history's bytes");
}
BENCHMARK(BM_SaveAsTheAppRuns)->Apply(sizes);

// The anchor: the same encoding and atomic replacement of the file, into one buffer kept from
// save to save.
void BM_SaveWithMemoryReused(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(TranscriptHistory::fileName);
    const QList<Item> &items = realisticItems(int(state.range(0)));
    // The buffer grows to the file's size once, outside the measurement: later saves reuse it.
    QByteArray bytes;
    if (!TranscriptHistoryCodec::encodeInto(items, bytes))
        state.SkipWithError("could not encode");
    for (auto _ : state) {
        if (!TranscriptHistoryCodec::encodeInto(items, bytes)) {
            state.SkipWithError("could not encode");
            return;
        }
        quorvane::platform::AtomicFile file(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        if (!file.open() || !file.write(bytes) || !file.commit()) {
            state.SkipWithError("could not write");
            return;
        }
    }
}
BENCHMARK(BM_SaveWithMemoryReused)->Apply(sizes);

} // namespace

// Costs of the transcript history at sizes a long-time user reaches: loading and saving the whole
// file, and folding one fetch page of new cloud records into a large history. The "Reference"
// benchmarks run the straightforward forms kept in the tests, for a ratio in one run.
#include "Quorvane/history/TranscriptHistory.h"
#include "Quorvane/history/TranscriptHistoryCodec.h"
#include "bench/BenchHistoryItems.h"
#include "bench/SimdjsonHistoryLoad.h"
#include "platform/fake/FakeTime.h"
#include "platform/fake/InMemoryDefaults.h"
#include "tests/Quorvane/history/ReferenceHistory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <malloc.h>
#include <sys/mman.h>

using quorvane::TranscriptHistory;
using Item = TranscriptHistory::Item;
namespace reference = quorvane::test::reference;

namespace {

// The shared VMs these figures come from charge tens of microseconds for each page of memory a
// process touches for the first time, which would swamp what is measured here: keep freed memory
// in the process so that every iteration measures the code, not the hypervisor. (BM_FirstTouch
// shows that cost.)
[[maybe_unused]] const bool kHeapKept = [] {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    return true;
}();

const QDateTime kStart = QDateTime::fromSecsSinceEpoch(1714564800, Qt::UTC);

QList<Item> makeItems(int count)
{
    return quorvane::bench::historyItems(count, kStart);
}

// A first fetch: 200 records from another device, none known yet, spread over the newest items.
QList<Item> makePage()
{
    QList<Item> records;
    for (int i = 0; i < 200; ++i) {
        Item record;
        record.id = QUuid::createUuid();
        record.text = QStringLiteral("From another device %1").arg(i);
        record.createdAt = kStart.addSecs(-90LL * i - 30);
        record.durationSeconds = 3.0;
        record.remoteID = QStringLiteral("other_%1").arg(i);
        records.append(record);
    }
    return records;
}

struct Fixture {
    QTemporaryDir dir;
    quorvane::platform::InMemoryDefaults defaults;
    quorvane::platform::FakeTime time;
};

void sizes(benchmark::internal::Benchmark *benchmark)
{
    benchmark->Arg(10'000)->Arg(100'000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
}

// Start-up: read history.json and decode it, synchronously.
void BM_Load(benchmark::State &state)
{
    Fixture f;
    const QByteArray data = TranscriptHistory::encode(makeItems(int(state.range(0))));
    QFile file(QDir(f.dir.path()).filePath(TranscriptHistory::fileName));
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        state.SkipWithError("could not write the fixture");
    file.close();
    // One load outside the measurement grows the heap to its working size (see kHeapKept).
    {
        TranscriptHistory warmUp(f.defaults, f.time, f.dir.path());
    }
    for (auto _ : state) {
        TranscriptHistory history(f.defaults, f.time, f.dir.path());
        benchmark::DoNotOptimize(history.items().size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * data.size());
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Load)->Apply(sizes);

void BM_Decode(benchmark::State &state)
{
    const QByteArray data = TranscriptHistory::encode(makeItems(int(state.range(0))));
    benchmark::DoNotOptimize(TranscriptHistory::decode(data));
    for (auto _ : state)
        benchmark::DoNotOptimize(TranscriptHistory::decode(data));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Decode)->Apply(sizes);

void BM_ReferenceDecode(benchmark::State &state)
{
    const QByteArray data = TranscriptHistory::encode(makeItems(int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(reference::decode(data));
}
BENCHMARK(BM_ReferenceDecode)->Arg(10'000)->Unit(benchmark::kMillisecond);

// One full write, as the history's queue does it after every change: encode, atomic replace.
void BM_Save(benchmark::State &state)
{
    Fixture f;
    TranscriptHistory history(f.defaults, f.time, f.dir.path());
    history.setItems(makeItems(int(state.range(0))));
    for (auto _ : state) {
        history.persist();
        history.flush();
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Save)->Apply(sizes)->MeasureProcessCPUTime()->UseRealTime();

// The encoding share of a save.
void BM_Encode(benchmark::State &state)
{
    const QList<Item> items = makeItems(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(TranscriptHistory::encode(items));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Encode)->Apply(sizes);

void BM_ReferenceEncode(benchmark::State &state)
{
    const QList<Item> items = makeItems(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(reference::encode(items));
}
BENCHMARK(BM_ReferenceEncode)->Arg(10'000)->Unit(benchmark::kMillisecond);

// What persist() costs the main thread: a shared snapshot, the write happens elsewhere.
void BM_PersistCallOnMainThread(benchmark::State &state)
{
    Fixture f;
    TranscriptHistory history(f.defaults, f.time, f.dir.path());
    history.setItems(makeItems(10'000));
    for (auto _ : state)
        history.persist();
    history.flush();
}
BENCHMARK(BM_PersistCallOnMainThread)->Unit(benchmark::kMicrosecond);

// A first fetch: one page of 200 new records merged into the list, as a fetch does. (The write it
// queues is BM_Save.)
void BM_MergePage(benchmark::State &state)
{
    const QList<Item> base = makeItems(int(state.range(0)));
    const QList<Item> page = makePage();
    TranscriptHistory::ItemList items;
    for (auto _ : state) {
        state.PauseTiming();
        items = base; // the previous result is freed here, outside the measurement
        state.ResumeTiming();
        benchmark::DoNotOptimize(TranscriptHistory::mergeInto(items, page));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MergePage)->Apply(sizes);

void BM_ReferenceMergePage(benchmark::State &state)
{
    const QList<Item> base = makeItems(int(state.range(0)));
    const QList<Item> page = makePage();
    QList<Item> items;
    for (auto _ : state) {
        state.PauseTiming();
        items = base;
        items.detach();
        state.ResumeTiming();
        benchmark::DoNotOptimize(reference::merge(items, page));
    }
}
BENCHMARK(BM_ReferenceMergePage)->Arg(10'000)->Unit(benchmark::kMillisecond);

// A routine fetch: 200 records that are all known already (no change, no write).
void BM_MergeKnownPage(benchmark::State &state)
{
    Fixture f;
    TranscriptHistory history(f.defaults, f.time, f.dir.path());
    const QList<Item> base = makeItems(int(state.range(0)));
    history.setItems(base);
    QList<Item> records;
    for (int i = 0; i < 600; i += 3)
        records.append(base[i]);
    for (auto _ : state)
        history.mergeRemote(records);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MergeKnownPage)->Apply(sizes);

// The same first fetch handed over record by record: every record walks the list.
void BM_Merge200RecordsOneByOneInto10k(benchmark::State &state)
{
    Fixture f;
    TranscriptHistory history(f.defaults, f.time, f.dir.path());
    const QList<Item> base = makeItems(10'000);
    const QList<Item> page = makePage();
    for (auto _ : state) {
        state.PauseTiming();
        history.flush();
        history.setItems(base);
        state.ResumeTiming();
        for (const Item &record : page)
            history.mergeRemote(record);
    }
    history.flush();
}
BENCHMARK(BM_Merge200RecordsOneByOneInto10k)->Unit(benchmark::kMillisecond);

// --- Realistic histories ---------------------------------------------------------------------------
// The same costs on texts as people dictate them (`realisticHistoryItems`: about 430 characters on
// average, nine scripts, emoji, quotes, line breaks), at 10,000 and 100,000 items, each against an
// anchor measured in the same run.

// The file of `count` realistic items, made once per program.
const QByteArray &realisticFile(int count)
{
    static std::map<int, QByteArray> files;
    QByteArray &file = files[count];
    if (file.isEmpty())
        file = TranscriptHistory::encode(quorvane::bench::realisticHistoryItems(count, kStart));
    return file;
}

// Start-up: history.json read and decoded, synchronously. Goal: within 1.3x of the anchor below.
void BM_LoadRealistic(benchmark::State &state)
{
    Fixture f;
    const QByteArray &data = realisticFile(int(state.range(0)));
    QFile file(QDir(f.dir.path()).filePath(TranscriptHistory::fileName));
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        state.SkipWithError("could not write the fixture");
    file.close();
    {
        TranscriptHistory warmUp(f.defaults, f.time, f.dir.path());
        if (warmUp.items().size() != state.range(0))
            state.SkipWithError("the file did not load");
    }
    for (auto _ : state) {
        TranscriptHistory history(f.defaults, f.time, f.dir.path());
        benchmark::DoNotOptimize(history.items().size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * data.size());
    state.counters["file_MB"] = double(data.size()) / 1e6;
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LoadRealistic)->Apply(sizes);

// The anchor: the same file read and parsed by simdjson into a document, and the items built
// from it with Qt strings.
void BM_SimdjsonLoadRealistic(benchmark::State &state)
{
    Fixture f;
    const QByteArray &data = realisticFile(int(state.range(0)));
    const QString path = QDir(f.dir.path()).filePath(TranscriptHistory::fileName);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        state.SkipWithError("could not write the fixture");
    file.close();
    simdjson::dom::parser parser;
    const auto load = [&]() { return quorvane::bench::loadWithSimdjson(parser, path); };
    if (load().size() != state.range(0))
        state.SkipWithError("simdjson did not read every item");
    for (auto _ : state)
        benchmark::DoNotOptimize(load());
    state.SetBytesProcessed(int64_t(state.iterations()) * data.size());
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SimdjsonLoadRealistic)->Apply(sizes);

// What this machine charges for memory touched the first time (the heap kept above hides it
// from the other figures): 50 MB, about what a loaded history of 100,000 items occupies.
void BM_FirstTouch50MB(benchmark::State &state)
{
    const std::size_t bytes = 50u << 20;
    for (auto _ : state) {
        void *block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        for (std::size_t at = 0; at < bytes; at += 4096)
            static_cast<volatile char *>(block)[at] = 1;
        munmap(block, bytes);
    }
}
BENCHMARK(BM_FirstTouch50MB)->Unit(benchmark::kMillisecond);

} // namespace

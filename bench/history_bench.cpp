// Costs of the transcript history at sizes a long-time user reaches: loading and saving the whole
// file, and folding one fetch page of new cloud records into a large history.
#include "Quorvane/history/TranscriptHistory.h"
#include "platform/fake/FakeTime.h"
#include "platform/fake/InMemoryDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using quorvane::TranscriptHistory;
using Item = TranscriptHistory::Item;

namespace
{

const QDateTime kStart = QDateTime::fromSecsSinceEpoch(1714564800, Qt::UTC);

QList<Item> makeItems(int count)
{
    const QString sentence = QStringLiteral("Remind me to send the quarterly numbers to the team before Friday, "
                                            "and book the meeting room for the review. ");
    QList<Item> items;
    items.reserve(count);
    for (int i = 0; i < count; ++i) {
        Item item;
        item.id = QUuid::createUuid();
        item.text = sentence + QString::number(i);
        item.createdAt = kStart.addSecs(-60LL * i); // newest first
        item.durationSeconds = 4.5 + (i % 7);
        if (i % 3 == 0)
            item.remoteID = QStringLiteral("rec_%1").arg(i);
        item.deviceLabel = QStringLiteral("Desk");
        item.favorite = i % 11 == 0;
        items.append(item);
    }
    return items;
}

struct Fixture {
    QTemporaryDir dir;
    quorvane::platform::InMemoryDefaults defaults;
    quorvane::platform::FakeTime time;
};

void BM_Load(benchmark::State &state)
{
    Fixture f;
    const QByteArray data = TranscriptHistory::encode(makeItems(int(state.range(0))));
    QFile file(QDir(f.dir.path()).filePath(TranscriptHistory::fileName));
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        state.SkipWithError("could not write the fixture");
    file.close();
    for (auto _ : state) {
        TranscriptHistory history(f.defaults, f.time, f.dir.path());
        benchmark::DoNotOptimize(history.items().size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * data.size());
}
BENCHMARK(BM_Load)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// One full write: snapshot, encode, atomic replace.
void BM_Save(benchmark::State &state)
{
    Fixture f;
    TranscriptHistory history(f.defaults, f.time, f.dir.path());
    history.setItems(makeItems(int(state.range(0))));
    for (auto _ : state) {
        history.persist();
        history.flush();
    }
}
BENCHMARK(BM_Save)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The encoding share of a save.
void BM_Encode(benchmark::State &state)
{
    const QList<Item> items = makeItems(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(TranscriptHistory::encode(items));
}
BENCHMARK(BM_Encode)->Arg(10'000)->Unit(benchmark::kMillisecond);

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

// A first fetch: 200 records none of which is known, merged into 10,000 items, then written.
void BM_Merge200NewRecordsInto10k(benchmark::State &state)
{
    Fixture f;
    TranscriptHistory history(f.defaults, f.time, f.dir.path());
    const QList<Item> base = makeItems(10'000);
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
    for (auto _ : state) {
        state.PauseTiming();
        history.setItems(base);
        state.ResumeTiming();
        for (const Item &record : records)
            history.mergeRemote(record);
        history.flush();
    }
}
BENCHMARK(BM_Merge200NewRecordsInto10k)->Unit(benchmark::kMillisecond);

// The same page merged at once, as a fetch does: one notification and one write.
void BM_Merge200NewRecordsInto10kAsOnePage(benchmark::State &state)
{
    Fixture f;
    TranscriptHistory history(f.defaults, f.time, f.dir.path());
    const QList<Item> base = makeItems(10'000);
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
    for (auto _ : state) {
        state.PauseTiming();
        history.setItems(base);
        state.ResumeTiming();
        history.mergeRemote(records);
        history.flush();
    }
}
BENCHMARK(BM_Merge200NewRecordsInto10kAsOnePage)->Unit(benchmark::kMillisecond);

// A routine fetch: 200 records that are all known already (no change, no write).
void BM_Merge200KnownRecordsInto10k(benchmark::State &state)
{
    Fixture f;
    TranscriptHistory history(f.defaults, f.time, f.dir.path());
    const QList<Item> base = makeItems(10'000);
    history.setItems(base);
    QList<Item> records;
    for (int i = 0; i < 600; i += 3)
        records.append(base[i]);
    for (auto _ : state) {
        for (const Item &record : records)
            history.mergeRemote(record);
    }
}
BENCHMARK(BM_Merge200KnownRecordsInto10k)->Unit(benchmark::kMillisecond);

} // namespace

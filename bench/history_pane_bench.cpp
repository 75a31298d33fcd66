// The History pane with a long history: opening it (build, lay out, draw), filtering the list by
// a search that every item matches, and scrolling that list to its end. Each should stay well
// under a frame's worth of work at 10,000 items and grow no faster than the history.
//
// A keystroke in the search field on realistic texts (`BM_Keystroke`) is measured against one
// plain case-insensitive `contains` pass over the same texts (`BM_PlainContainsPass`), in the same
// run: its wall time should be at most a quarter of that pass, and its CPU time (the main
// thread's: the benchmark runs there) at most 16 ms at 100,000 items.
#include "Quorvane/dictation/Pasteboard.h"
#include "Quorvane/history/DictationSyncService.h"
#include "Quorvane/history/HistoryPane.h"
#include "bench/BenchHistoryItems.h"
#include "platform/fake/FakeTime.h"
#include "platform/fake/InMemoryDefaults.h"

#include "platform/linux/CurlHttpTransport.h"
#include <QTemporaryDir>
#include <QTreeView>

#include <map>

#include <time.h>

#include <benchmark/benchmark.h>

using quorvane::DictationSyncService;
using quorvane::HistoryPane;
using quorvane::TranscriptHistory;
using Item = TranscriptHistory::Item;

namespace {

class NullPasteboard final : public quorvane::Pasteboard
{
public:
    bool writeText(const QString &) override { return true; }
};

enum class Texts { Simple, Realistic };

// Generating 100,000 realistic texts takes a while: each list is made once per program.
const QList<Item> &itemsOf(int count, Texts texts, const QDateTime &newest)
{
    static std::map<std::pair<int, Texts>, QList<Item>> made;
    auto &items = made[{ count, texts }];
    if (items.isEmpty()) {
        items = texts == Texts::Simple ? quorvane::bench::historyItems(count, newest)
                                       : quorvane::bench::realisticHistoryItems(count, newest);
    }
    return items;
}

struct Fixture {
    explicit Fixture(int count, Texts texts = Texts::Simple)
    {
        const QDateTime now = quorvane::platform::toDateTime(time.now());
        history.setItems(itemsOf(count, texts, now));
        DictationSyncService::Dependencies deps;
        deps.history = &history;
        // Signed out: opening the pane starts no request.
        deps.authorizationHeaders = []() { return quorvane::AuthorizationHeaders {}; };
        deps.network = &network;
        deps.defaults = &defaults;
        deps.clock = &time;
        deps.productApi = QUrl(QStringLiteral("https://api.example.com"));
        deps.track = [](const QString &, const QVariantMap &) {};
        sync = std::make_unique<DictationSyncService>(std::move(deps));
    }

    std::unique_ptr<HistoryPane> open()
    {
        quorvane::HistoryPaneModel::Dependencies deps;
        deps.history = &history;
        deps.sync = sync.get();
        deps.defaults = &defaults;
        deps.clock = &time;
        deps.scheduler = &time;
        deps.pasteboard = &pasteboard;
        deps.hasSession = []() { return false; };
        deps.track = [](const QString &, const QVariantMap &) {};
        auto pane = std::make_unique<HistoryPane>(std::move(deps));
        pane->resize(540, 480);
        pane->show();
        draw(*pane);
        return pane;
    }

    // Lays out what changed and draws the visible rows, as the next frame would.
    static void draw(HistoryPane &pane) { benchmark::DoNotOptimize(pane.list().viewport()->grab()); }

    QTemporaryDir dir;
    quorvane::platform::InMemoryDefaults defaults;
    quorvane::platform::FakeTime time;
    TranscriptHistory history { defaults, time, dir.path() };
    quorvane::platform::CurlHttpTransport network;
    NullPasteboard pasteboard;
    std::unique_ptr<DictationSyncService> sync;
};

void BM_OpenPane(benchmark::State &state)
{
    Fixture f(int(state.range(0)));
    for (auto _ : state) {
        auto pane = f.open();
        state.PauseTiming();
        pane.reset();
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_OpenPane)->Arg(10'000)->Arg(100'000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// Each keystroke's worth: a new search that every item matches, so the list shows all of them.
void BM_FilterBySearch(benchmark::State &state)
{
    Fixture f(int(state.range(0)));
    auto pane = f.open();
    const QString queries[] = { QStringLiteral("quarterly"), QStringLiteral("numbers") };
    int turn = 0;
    for (auto _ : state) {
        pane->model().setHistoryQuery(queries[turn++ % 2]);
        Fixture::draw(*pane);
    }
    if (pane->list().model()->rowCount() != state.range(0))
        state.SkipWithError("the search did not match every item");
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FilterBySearch)->Arg(10'000)->Arg(100'000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// From the top of the filtered list (every item) to its last row.
void BM_ScrollToEnd(benchmark::State &state)
{
    Fixture f(int(state.range(0)));
    auto pane = f.open();
    pane->model().setHistoryQuery(QStringLiteral("quarterly"));
    Fixture::draw(*pane);
    QTreeView &list = pane->list();
    for (auto _ : state) {
        state.PauseTiming();
        list.scrollToTop();
        Fixture::draw(*pane);
        state.ResumeTiming();
        list.scrollToBottom();
        Fixture::draw(*pane);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ScrollToEnd)->Arg(10'000)->Arg(100'000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// A star pressed on an unsynced row: the history changes, the same rows are shown again.
void BM_ToggleFavorite(benchmark::State &state)
{
    Fixture f(int(state.range(0)));
    auto pane = f.open();
    for (auto _ : state) {
        const Item item = f.history.items()[1];
        pane->model().toggleHistoryFavorite(item);
        Fixture::draw(*pane);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ToggleFavorite)->Arg(10'000)->Arg(100'000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

double threadSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The queries of the keystroke benchmarks: one that no realistic text holds, and one that every one
// does.
const QString kMatchesNothing = QStringLiteral("flamingo");
const QString kMatchesEverything = QStringLiteral(".");

void keystrokeArgs(benchmark::internal::Benchmark *benchmark)
{
    benchmark->ArgNames({ "items", "matches_all" })
        ->Args({ 10'000, 0 })
        ->Args({ 10'000, 1 })
        ->Args({ 100'000, 0 })
        ->Args({ 100'000, 1 })
        ->Unit(benchmark::kMillisecond);
}

// One keystroke: from an empty search field to the list showing the result of the new query
// (filtering, rows, layout and drawing).
void BM_Keystroke(benchmark::State &state)
{
    const int count = int(state.range(0));
    const QString query = state.range(1) ? kMatchesEverything : kMatchesNothing;
    Fixture f(count, Texts::Realistic);
    auto pane = f.open();
    // The first search waits for the index that opening the pane started.
    pane->model().setHistoryQuery(query);
    Fixture::draw(*pane);
    // The main thread's time in the model (search, rows, the list's reset) and in the view (layout
    // and drawing), for a breakdown.
    double modelSeconds = 0;
    double viewSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        pane->model().setHistoryQuery(QString());
        Fixture::draw(*pane);
        state.ResumeTiming();
        const double start = threadSeconds();
        pane->model().setHistoryQuery(query);
        const double searched = threadSeconds();
        Fixture::draw(*pane);
        modelSeconds += searched - start;
        viewSeconds += threadSeconds() - searched;
    }
    state.counters["model_ms"] = benchmark::Counter(modelSeconds * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["view_ms"] = benchmark::Counter(viewSeconds * 1e3, benchmark::Counter::kAvgIterations);
    const int shown = pane->list().model()->rowCount();
    if (shown != (state.range(1) ? count : 0))
        state.SkipWithError("the search did not match what it should");
}
BENCHMARK(BM_Keystroke)->Apply(keystrokeArgs);

// The anchor: one case-insensitive `contains` of the query in every text.
void BM_PlainContainsPass(benchmark::State &state)
{
    const int count = int(state.range(0));
    const QString query = state.range(1) ? kMatchesEverything : kMatchesNothing;
    const QList<Item> &items = itemsOf(count, Texts::Realistic, QDateTime::currentDateTimeUtc());
    qsizetype matches = 0;
    for (auto _ : state) {
        matches = 0;
        for (const Item &item : items)
            matches += item.text.contains(query, Qt::CaseInsensitive) ? 1 : 0;
        benchmark::DoNotOptimize(matches);
    }
    if (matches != (state.range(1) ? count : 0))
        state.SkipWithError("the query did not match what it should");
}
BENCHMARK(BM_PlainContainsPass)->Apply(keystrokeArgs);

} // namespace

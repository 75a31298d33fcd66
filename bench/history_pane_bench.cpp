// The History pane with a long history: opening it (build, lay out, draw), filtering the list by
// a search that every item matches, and scrolling that list to its end. Each should stay well
// under a frame's worth of work at 10,000 items and grow no faster than the history.
#include "Quorvane/dictation/Pasteboard.h"
#include "Quorvane/history/DictationSyncService.h"
#include "Quorvane/history/HistoryPane.h"
#include "bench/BenchHistoryItems.h"
#include "platform/fake/FakeTime.h"
#include "platform/fake/InMemoryDefaults.h"

#include "platform/linux/CurlHttpTransport.h"
#include <QTemporaryDir>
#include <QTreeView>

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

struct Fixture {
    explicit Fixture(int count)
    {
        const QDateTime now = quorvane::platform::toDateTime(time.now());
        history.setItems(quorvane::bench::historyItems(count, now));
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

} // namespace

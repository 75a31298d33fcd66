// The History pane with a long history: opening it (build, lay out, draw), filtering the list by
// a search that every item matches, and scrolling that list to its end. Each should stay well
// under a frame's worth of work at 10,000 items and grow no faster than the history.
//
// Typing, on realistic texts: real words typed one character at a time into the pane's search
// field (a key event, the posted events, a paint of the list), then taken back one backspace at a
// time (`BM_TypeWord`); the first keystrokes at once after the pane is shown, while its search
// index is still being built (`BM_FirstKeystrokes`); a dictation arriving while the pane is open
// (`BM_DictationArrives`). Each keystroke's main-thread processor time should be at most 16 ms at
// 100,000 items (the median; the worst is reported), and its wall time at most a quarter of one
// plain case-insensitive `contains` pass over the same texts (`BM_PlainContainsPass`, in the same
// run) for words that match some items or none, and at most one such pass for words that match
// most items and for the first keystroke. The history is loaded from its file, as at start-up, so
// that its memory is laid out as in the app.
//
// The realistic histories are made over three years (about 95 dictations a day over 1,050 days,
// `dictationTimesOverYears`), so that the list has as many day groups as a long-time user's. Goals
// there: a dictation arriving or a star toggled costs the main thread at most 8 ms at 100,000 items
// (`BM_DictationArrives`, `BM_StarToggled`); the first five keystrokes after the pane opens, before
// its index is ready, take at most 50 ms of wall time each (the 90th percentile), under a light and
// a heavy load (three busy loops on the processors the program runs on: run it pinned to three,
// `taskset -c 2,3,4`), also when the pane comes back after it was closed, and the index is ready
// within 1 s under the light load (`BM_FirstKeystrokes`); 30 s after the window holding the pane
// is closed, the process holds at most 30 MB more than before the pane was first shown
// (`BM_MemoryGivenBack`).
#include "Quorvane/dictation/Pasteboard.h"
#include "Quorvane/history/DictationSyncService.h"
#include "Quorvane/history/views/HistoryPane.h"
#include "Quorvane/shell/HistorySinkAdapter.h"
#include "bench/BenchHistoryItems.h"
#include "bench/BenchLoad.h"
#include "bench/BenchMainThread.h"
#include "platform/fake/FakeTime.h"
#include "platform/fake/InMemoryDefaults.h"

#include "platform/linux/CurlHttpTransport.h"
#include <QAbstractItemView>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <optional>

#include <malloc.h>

#include <benchmark/benchmark.h>

using quorvane::DictationSyncService;
using quorvane::HistoryPane;
using quorvane::TranscriptHistory;
using Item = TranscriptHistory::Item;
using quorvane::bench::Cost;
using quorvane::bench::Meter;
using quorvane::bench::percentile;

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
        // Loaded from its file, as the app loads it at start-up.
        const QDateTime now = quorvane::platform::toDateTime(time.now());
        QFile file(QDir(dir.path()).filePath(TranscriptHistory::fileName));
        if (!file.open(QIODevice::WriteOnly) || file.write(TranscriptHistory::encode(itemsOf(count, texts, now))) < 0)
            qFatal("the history could not be written");
        file.close();
        history = std::make_unique<TranscriptHistory>(defaults, time, dir.path());
        DictationSyncService::Dependencies deps;
        deps.history = history.get();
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
        deps.history = history.get();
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

    // Lays out what changed and draws the visible rows, as the next frame would, into an image
    // kept from frame to frame as a window's backing store is.
    static void draw(HistoryPane &pane)
    {
        static QImage frame;
        QWidget &viewport = *pane.list().viewport();
        if (frame.size() != viewport.size())
            frame = QImage(viewport.size(), QImage::Format_ARGB32_Premultiplied);
        viewport.render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
    }

    QTemporaryDir dir;
    quorvane::platform::InMemoryDefaults defaults;
    quorvane::platform::FakeTime time;
    std::unique_ptr<TranscriptHistory> history;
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
    QAbstractItemView &list = pane->list();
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
        const Item item = f.history->items()[1];
        pane->model().toggleHistoryFavorite(item);
        Fixture::draw(*pane);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ToggleFavorite)->Arg(10'000)->Arg(100'000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// --- Typing on realistic texts ------------------------------------------------------------------

// The words typed: what they match among the realistic texts (about 430 characters each, mostly
// English, in nine scripts), and how.
struct Word {
    const char *name;
    const char16_t *text;
};
const Word kWords[] = {
    { "some:tomorrow", u"tomorrow" }, // about a quarter of the items
    { "some:Thursday", u"Thursday" }, // the same; from "thu" on, the matches stay the same
    { "some:встречу", u"встречу" }, // Cyrillic, about one item in twenty
    { "some:réunion", u"réunion" }, // accented Latin, one in thirty
    { "none:tomorow", u"tomorow" }, // a typo of a common word: no item
    { "none:meting", u"meting" }, // another
    { "most:the", u"the " }, // most items (English ones)
    { "most:e", u"e" }, // nearly every item
};

QString wordText(int word)
{
    return QString::fromUtf16(kWords[word].text);
}

void wordArgs(benchmark::internal::Benchmark *benchmark)
{
    benchmark->ArgNames({ "items", "word" });
    for (const int items : { 10'000, 100'000 }) {
        for (int word = 0; word < int(std::size(kWords)); ++word)
            benchmark->Args({ items, word });
    }
    benchmark->UseManualTime()->Unit(benchmark::kMillisecond);
}

// The events of one run, by kind.
class Costs
{
public:
    void add(const std::string &kind, const Cost &cost) { m_costs[kind].push_back(cost); }

    // For each kind: the median and the worst main-thread time, the median wall time and faults.
    void report(benchmark::State &state) const
    {
        for (const auto &[kind, costs] : m_costs) {
            state.counters[kind + "_cpu_ms"] = median(costs, &Cost::cpuMs);
            state.counters[kind + "_worst_cpu_ms"]
                = std::max_element(costs.begin(), costs.end(), [](const Cost &a, const Cost &b) {
                      return a.cpuMs < b.cpuMs;
                  })->cpuMs;
            state.counters[kind + "_wall_ms"] = median(costs, &Cost::wallMs);
            state.counters[kind + "_faults"] = median(costs, &Cost::faults);
            state.counters[kind + "_preempted"] = median(costs, &Cost::preempted);
            state.counters[kind + "_n"] = double(costs.size());
        }
    }

    // Every figure of one kind.
    [[nodiscard]] std::vector<double> values(const std::string &kind, double Cost::*field) const
    {
        std::vector<double> out;
        if (const auto it = m_costs.find(kind); it != m_costs.end()) {
            for (const Cost &cost : it->second)
                out.push_back(cost.*field);
        }
        return out;
    }

private:
    static double median(const std::vector<Cost> &costs, double Cost::*field)
    {
        std::vector<double> values;
        for (const Cost &cost : costs)
            values.push_back(cost.*field);
        std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2), values.end());
        return values[values.size() / 2];
    }

    std::map<std::string, std::vector<Cost>> m_costs;
};

// The pane's search field, driven by key events as a user types.
class SearchField
{
public:
    explicit SearchField(HistoryPane &pane)
        : m_pane(pane)
        , m_field(pane.findChild<QLineEdit *>(QStringLiteral("searchField")))
    {
        m_field->setFocus();
    }

    // One key pressed and released, then what the event loop does before the next frame: the
    // posted events (layout, updates) and a paint of the list.
    Cost press(int key, const QString &text)
    {
        const Meter meter;
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(m_field, &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(m_field, &up);
        QCoreApplication::sendPostedEvents();
        Fixture::draw(m_pane);
        return meter.cost();
    }

    Cost type(QChar c) { return press(Qt::Key_unknown, QString(c)); }
    Cost backspace() { return press(Qt::Key_Backspace, QString()); }

    [[nodiscard]] int rows() const { return m_pane.list().model()->rowCount(); }
    void clear()
    {
        m_field->clear();
        QCoreApplication::sendPostedEvents();
        Fixture::draw(m_pane);
    }

private:
    HistoryPane &m_pane;
    QLineEdit *m_field;
};

// Whether the pane's search index covers the whole history, waiting for it at most `seconds`.
bool waitForIndex(HistoryPane &pane, double seconds)
{
    const QDeadlineTimer deadline(qint64(seconds * 1000));
    while (!pane.model().searchIndexComplete()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(2);
    }
    return true;
}

// A word typed one character at a time, then taken back one backspace at a time, into a pane
// whose index is ready. The reported time is the mean keystroke; the counters give each kind's
// median main-thread time ("typed": a character that changed the matches, "unchanged": one that
// did not, "back": a backspace) and its worst.
void BM_TypeWord(benchmark::State &state)
{
    const int count = int(state.range(0));
    const QString word = wordText(int(state.range(1)));
    Fixture f(count, Texts::Realistic);
    auto pane = f.open();
    if (!waitForIndex(*pane, 60)) {
        state.SkipWithError("the index was not built within a minute");
        return;
    }
    SearchField field(*pane);
    Costs keys;
    int matches = 0;
    for (auto _ : state) {
        double wall = 0;
        int before = field.rows();
        for (const QChar c : word) {
            const Cost cost = field.type(c);
            wall += cost.wallMs;
            keys.add(field.rows() == before ? "unchanged" : "typed", cost);
            before = field.rows();
        }
        matches = field.rows();
        for (qsizetype i = 0; i < word.size(); ++i) {
            const Cost cost = field.backspace();
            wall += cost.wallMs;
            keys.add("back", cost);
        }
        state.SetIterationTime(wall / 1e3 / double(2 * word.size()));
    }
    keys.report(state);
    state.counters["matches"] = matches;
    state.SetLabel(kWords[state.range(1)].name);
}
BENCHMARK(BM_TypeWord)->Apply(wordArgs)->Iterations(10);

// A word typed at once after the pane is shown, before its search index is ready: the first
// keystroke ("first") and the rest of the word ("then"); counter first5_wall_p90_ms: the 90th
// percentile of the wall time of the first five keystrokes of every iteration. Counter
// index_ready_ms: from showing the pane until the index covers the whole history (under the
// benchmark's own typing). Argument load: light or heavy (see BusyLoops); reopened: the pane was
// shown, searched and closed before (as the Settings window is closed and opened again), and
// this is it shown again.
void BM_FirstKeystrokes(benchmark::State &state)
{
    const int count = int(state.range(0));
    const QString word = wordText(int(state.range(1)));
    const bool reopened = state.range(3) == 1;
    Fixture f(count, Texts::Realistic);
    std::unique_ptr<HistoryPane> kept;
    if (reopened) {
        kept = f.open();
        if (!waitForIndex(*kept, 60)) {
            state.SkipWithError("the index was not built within a minute");
            return;
        }
        SearchField field(*kept);
        for (const QChar c : word)
            (void)field.type(c);
        field.clear();
    }
    std::optional<quorvane::bench::BusyLoops> load;
    if (state.range(2) == 1)
        load.emplace(quorvane::bench::kHeavyLoadLoops);
    Costs keys;
    std::vector<double> readyMs;
    for (auto _ : state) {
        state.PauseTiming();
        if (kept)
            kept->hide();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
        QElapsedTimer shown;
        shown.start();
        std::unique_ptr<HistoryPane> fresh;
        if (kept) {
            kept->show();
            Fixture::draw(*kept);
        } else {
            fresh = f.open();
        }
        HistoryPane &pane = kept ? *kept : *fresh;
        SearchField field(pane);
        state.ResumeTiming();
        double wall = 0;
        for (qsizetype i = 0; i < word.size(); ++i) {
            const Cost cost = field.type(word[i]);
            wall += cost.wallMs;
            keys.add(i == 0 ? "first" : "then", cost);
            if (i < 5)
                keys.add("first5", cost);
        }
        state.SetIterationTime(wall / 1e3 / double(word.size()));
        state.PauseTiming();
        if (!waitForIndex(pane, 60)) {
            state.SkipWithError("the index was not built within a minute");
            return;
        }
        readyMs.push_back(double(shown.nsecsElapsed()) / 1e6);
        field.clear();
        fresh.reset();
        state.ResumeTiming();
    }
    keys.report(state);
    state.counters["first5_wall_p90_ms"] = percentile(keys.values("first5", &Cost::wallMs), 0.9);
    state.counters["first5_worst_wall_ms"] = percentile(keys.values("first5", &Cost::wallMs), 1.0);
    state.counters["index_ready_ms"] = percentile(readyMs, 0.5);
    state.counters["worst_index_ready_ms"] = percentile(readyMs, 1.0);
    state.SetLabel(std::string(kWords[state.range(1)].name) + " " + quorvane::bench::loadName(int(state.range(2)))
        + (reopened ? " reopened" : ""));
}
BENCHMARK(BM_FirstKeystrokes)
    ->ArgNames({ "items", "word", "load", "reopened" })
    ->Args({ 10'000, 0, 0, 0 })
    ->Args({ 100'000, 0, 0, 0 })
    ->Args({ 100'000, 2, 0, 0 })
    ->Args({ 100'000, 3, 0, 0 })
    ->Args({ 100'000, 5, 0, 0 })
    ->Args({ 100'000, 0, 0, 1 })
    ->Args({ 100'000, 0, 1, 0 })
    ->Args({ 100'000, 2, 1, 0 })
    ->Args({ 100'000, 3, 1, 0 })
    ->Args({ 100'000, 5, 1, 0 })
    ->Args({ 100'000, 0, 1, 1 })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// A dictation saved while the pane is open (as the app saves one: put at the front, then
// written), until the list shows it: with the day groups shown (query none), or a search that
// the new text matches ("tomorrow") or not ("tomorow"). The first one after the load is counted
// apart (first_arrive_*): the history's list grows then, once, into fresh memory.
void BM_DictationArrives(benchmark::State &state)
{
    const int count = int(state.range(0));
    Fixture f(count, Texts::Realistic);
    auto pane = f.open();
    if (!waitForIndex(*pane, 60)) {
        state.SkipWithError("the index was not built within a minute");
        return;
    }
    const QString queries[] = { QString(), QStringLiteral("tomorrow"), QStringLiteral("tomorow") };
    const QString query = queries[state.range(1)];
    pane->model().setHistoryQuery(query);
    Fixture::draw(*pane);
    quorvane::HistorySinkAdapter sink(*f.history);
    quorvane::bench::RealisticText texts(99);
    Costs times;
    bool firstDone = false;
    for (auto _ : state) {
        quorvane::DictationHistorySink::Item item;
        item.id = QUuid::createUuid();
        item.text = QStringLiteral("Remind me tomorrow: ") + texts.transcript(texts.transcriptLength());
        item.createdAt = f.time.now();
        item.durationSeconds = 12;
        item.deviceLabel = QStringLiteral("Desk");
        const Meter meter;
        sink.insertAtFront(item);
        sink.persist();
        QCoreApplication::sendPostedEvents();
        Fixture::draw(*pane);
        const Cost cost = meter.cost();
        // The first one after the load makes the history's list grow (fresh memory), once.
        times.add(firstDone ? "arrive" : "first_arrive", cost);
        firstDone = true;
        state.SetIterationTime(cost.wallMs / 1e3);
        state.PauseTiming();
        // Back to the same history for the next one, with the writes and other work in the
        // background done, as between two dictations.
        QThreadPool::globalInstance()->waitForDone();
        f.history->remove(f.history->items().first());
        f.history->flush();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
        Fixture::draw(*pane);
        state.ResumeTiming();
    }
    times.report(state);
    state.counters["rows"] = pane->list().model()->rowCount();
}
BENCHMARK(BM_DictationArrives)
    ->ArgNames({ "items", "query" })
    ->Args({ 10'000, 0 })
    ->Args({ 100'000, 0 })
    ->Args({ 100'000, 1 })
    ->Args({ 100'000, 2 })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// A star pressed on a row while the pane is open, until the list shows it: on an unsynced
// dictation with the day groups shown (star 0), on one with the favourites filter on (star 1:
// its row comes and goes), and on a synced dictation while signed out (star 2: the star is set,
// then put back, as the sync service does when it cannot tell the server). The item is one of
// the newest day's, whose group is expanded. The first press is counted apart (first_star_*).
void BM_StarToggled(benchmark::State &state)
{
    const int count = int(state.range(0));
    const int kind = int(state.range(1));
    Fixture f(count, Texts::Realistic);
    auto pane = f.open();
    if (!waitForIndex(*pane, 60)) {
        state.SkipWithError("the index was not built within a minute");
        return;
    }
    if (kind == 1) {
        pane->model().setHistoryFavoritesOnly(true);
        Fixture::draw(*pane);
    }
    // Every third item is synced (realisticHistoryItems): the first unsynced or synced one.
    const auto position = [&]() {
        const auto &items = f.history->items();
        for (qsizetype i = 1; i < items.size(); ++i) {
            if (items[i].remoteID.has_value() == (kind == 2))
                return i;
        }
        return qsizetype(0);
    }();
    Costs times;
    bool firstDone = false;
    for (auto _ : state) {
        const Item item = f.history->items()[position];
        const Meter meter;
        pane->model().toggleHistoryFavorite(item);
        QCoreApplication::sendPostedEvents();
        Fixture::draw(*pane);
        const Cost cost = meter.cost();
        times.add(firstDone ? "star" : "first_star", cost);
        firstDone = true;
        state.SetIterationTime(cost.wallMs / 1e3);
        state.PauseTiming();
        // The writes in the background done, as between two presses.
        f.history->flush();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
        Fixture::draw(*pane);
        state.ResumeTiming();
    }
    times.report(state);
    state.counters["rows"] = pane->list().model()->rowCount();
    const char *names[] = { "day groups", "favourites only", "synced, signed out: set and put back" };
    state.SetLabel(names[kind]);
}
BENCHMARK(BM_StarToggled)
    ->ArgNames({ "items", "star" })
    ->Args({ 10'000, 0 })
    ->Args({ 100'000, 0 })
    ->Args({ 100'000, 1 })
    ->Args({ 100'000, 2 })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// The process's resident memory in MB.
double residentMB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / 1e6 : 0;
}

// The memory the pane takes and gives back, in a window as the Settings window holds it: before
// the pane is first shown (the history loaded, the window built), with it shown, a word typed and
// its index ready, and QUORVANE_BENCH_CLOSED_SECONDS (default 30) after the window was closed.
// The process's free memory is given back to the system once before the first figure, so that
// what earlier benchmarks left behind counts on neither side. Goal: closed_mb - before_mb <= 30.
void BM_MemoryGivenBack(benchmark::State &state)
{
    const int seconds = qEnvironmentVariableIntValue("QUORVANE_BENCH_CLOSED_SECONDS") > 0
        ? qEnvironmentVariableIntValue("QUORVANE_BENCH_CLOSED_SECONDS")
        : 30;
    Fixture f(int(state.range(0)), Texts::Realistic);
    quorvane::HistoryPaneModel::Dependencies deps;
    deps.history = f.history.get();
    deps.sync = f.sync.get();
    deps.defaults = &f.defaults;
    deps.clock = &f.time;
    deps.scheduler = &f.time;
    deps.pasteboard = &f.pasteboard;
    deps.hasSession = []() { return false; };
    deps.track = [](const QString &, const QVariantMap &) {};
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *pane = new HistoryPane(std::move(deps), &window);
    layout->addWidget(pane);
    window.resize(540, 560);
    QCoreApplication::sendPostedEvents();
    malloc_trim(0);
    double before = 0, shown = 0, closed = 0;
    for (auto _ : state) {
        before = residentMB();
        window.show();
        Fixture::draw(*pane);
        SearchField field(*pane);
        for (const QChar c : QStringLiteral("tomorrow"))
            (void)field.type(c);
        if (!waitForIndex(*pane, 60)) {
            state.SkipWithError("the index was not built within a minute");
            return;
        }
        QCoreApplication::sendPostedEvents();
        shown = residentMB();
        window.close();
        const QDeadlineTimer deadline(qint64(seconds) * 1000);
        while (!deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
            QThread::msleep(50);
        }
        closed = residentMB();
        state.SetIterationTime(1);
    }
    state.counters["before_mb"] = before;
    state.counters["shown_mb"] = shown;
    state.counters["closed_mb"] = closed;
    state.counters["closed_over_before_mb"] = closed - before;
}
BENCHMARK(BM_MemoryGivenBack)->ArgName("items")->Arg(100'000)->UseManualTime()->Iterations(1);

// The anchor: one case-insensitive `contains` of the whole word in every text, the texts of the
// history as the pane has them (loaded from the file).
void BM_PlainContainsPass(benchmark::State &state)
{
    const QString query = wordText(int(state.range(1))).trimmed();
    const Fixture f(int(state.range(0)), Texts::Realistic);
    const auto &items = f.history->items();
    qsizetype matches = 0;
    for (auto _ : state) {
        QElapsedTimer wall;
        wall.start();
        matches = 0;
        for (const Item &item : items)
            matches += item.text.contains(query, Qt::CaseInsensitive) ? 1 : 0;
        benchmark::DoNotOptimize(matches);
        state.SetIterationTime(double(wall.nsecsElapsed()) / 1e9);
    }
    state.counters["matches"] = double(matches);
    state.SetLabel(kWords[state.range(1)].name);
}
BENCHMARK(BM_PlainContainsPass)->Apply(wordArgs);

} // namespace

// The whole app with a long history: a star, an unstar and a dictation arriving, with every view
// the app keeps following the history. The app is `QuorvaneApp` as the program's entry point builds
// it, over the desktop's fakes (keyboards, microphone, clipboard, keychain), with the maker's
// services refusing at once (signed out), and 100,000 realistic dictations made over three years
// in its history.json (`realisticHistoryItems`), loaded as at start-up. The Settings window is open
// on its History pane (day groups, the newest day expanded), and the status window is open or
// closed (argument status). Events as a person makes them: a click on a row's star (on a dictation
// of the newest day; "star" sets it, "unstar" clears it), a click on the star of a synced dictation
// while signed out ("synced_star": the star is set, then put back when the sync refuses it), and a
// dictation saved as the orchestrator saves it ("arrive": put in front, then written).
//
// Each event's cost is the main thread's own processor time (CLOCK_THREAD_CPUTIME_ID) from the
// event until the app is idle again: the posted events, layouts and paints of both windows into
// their backing stores (offscreen). Argument pace: settled (each event after the writes of the one
// before have landed) or 150 ms apart, each event while the history's writer still writes the list
// of the one before (a write of 100,000 items takes longer than that: counter write_ms). Argument
// load: light, or heavy (three busy loops on the processors the program runs on: run it pinned to
// three, `taskset -c 5,6,7`). Goal: each kind <= 8 ms median and <= 16 ms at the 90th percentile
// (counters <kind>_cpu_ms and <kind>_p90_cpu_ms).
#include "Quorvane/account/AccountSessionService.h"
#include "Quorvane/dictation/Pasteboard.h"
#include "Quorvane/history/TranscriptHistory.h"
#include "Quorvane/history/views/HistoryListModel.h"
#include "Quorvane/history/views/HistoryPane.h"
#include "Quorvane/history/views/HistoryRowDelegate.h"
#include "Quorvane/settings/views/SettingsWindow.h"
#include "Quorvane/shell/HistorySinkAdapter.h"
#include "Quorvane/shell/QuorvaneApp.h"
#include "Quorvane/shell/StatusWindow.h"
#include "Quorvane/ui/Alerts.h"
#include "Quorvane/ui/Theme.h"
#include "TrelvoAccount/client/InMemoryStorage.h"
#include "bench/BenchHistoryItems.h"
#include "bench/BenchLoad.h"
#include "bench/BenchMainThread.h"
#include "platform/AppActivation.h"
#include "platform/Clock.h"
#include "platform/fake/FakeAccessibilityTrust.h"
#include "platform/fake/FakeActivationPolicy.h"
#include "platform/fake/FakeAppRelauncher.h"
#include "platform/fake/FakeAudioInput.h"
#include "platform/fake/FakeDesktopCompositing.h"
#include "platform/fake/FakeInputMonitoringAccess.h"
#include "platform/fake/FakeKeyEventSource.h"
#include "platform/fake/FakeKeyboardKeys.h"
#include "platform/fake/FakeLoginItem.h"
#include "platform/fake/FakeMicrophoneAuthorization.h"
#include "platform/fake/FakeScreens.h"
#include "platform/fake/FakeSystemSettingsOpener.h"
#include "platform/fake/FakeUptimeClock.h"
#include "platform/fake/RecordingUrlOpener.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

using namespace quorvane;
using Item = TranscriptHistory::Item;
using bench::Cost;
using bench::Meter;
using bench::percentile;

namespace {

constexpr int kItems = 100'000;
constexpr int kEventsPerKind = 30;
constexpr std::chrono::milliseconds kApart { 150 };

class NullPasteboard final : public Pasteboard
{
public:
    bool writeText(const QString &) override { return true; }
};

class AnsweringAlerts final : public Alerts
{
public:
    Response run(const Alert &) override { return Response::second; }
};

// history.json with the realistic items, made once per program (they take a while).
const QByteArray &historyFile()
{
    static const QByteArray bytes = TranscriptHistory::encode(
        bench::realisticHistoryItems(kItems, QDateTime::currentDateTimeUtc().addSecs(-600)));
    return bytes;
}

// Runs the event loop until nothing is left for it to do now: what follows an event on the main
// thread before the next frame (posted events, layouts, paints, the tasks an event starts).
void settle()
{
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// Waits `ms` with the event loop running, as the app does between two events.
void runEventLoopFor(qint64 ms)
{
    if (ms <= 0)
        return;
    QEventLoop loop;
    QTimer::singleShot(std::chrono::milliseconds(ms), &loop, &QEventLoop::quit);
    loop.exec();
}

// The sandbox of the program's apps (settings, data, logs), made once: the app's settings and
// logs are the process's own once first used.
void enterSandbox()
{
    static QTemporaryDir root;
    static const bool entered = [] {
        for (const char *name :
            { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR" }) {
            const QString dir = root.filePath(QLatin1String(name));
            QDir().mkpath(dir);
            QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            qputenv(name, QFile::encodeName(dir));
        }
        QApplication::setQuitOnLastWindowClosed(false);
        Theme::installApplicationStyle();
        return true;
    }();
    (void)entered;
}

// The app as the entry point builds it, in the sandbox, its history loaded from a file of
// `kItems` realistic items.
class WholeApp
{
public:
    WholeApp()
    {
        enterSandbox();
        QDir().mkpath(TranscriptHistory::defaultFolder());
        QFile file(QDir(TranscriptHistory::defaultFolder()).filePath(TranscriptHistory::fileName));
        if (!file.open(QIODevice::WriteOnly) || file.write(historyFile()) != historyFile().size())
            qFatal("the history could not be written");
        file.close();

        AccountSessionService::Dependencies sessionDeps;
        sessionDeps.legacyKeychain = std::make_shared<trelvo::InMemoryStorage>();
        m_session = std::make_unique<AccountSessionService>(std::move(sessionDeps));
        AccountSessionService::setShared(m_session.get());
        m_keyboards.setAnswer(platform::InputMonitoringAccess::Answer::granted);

        AppPlatform p;
        p.keyEvents = &m_keys;
        p.keyboardKeys = &m_keyboardKeys;
        p.keyboardAccessGroup = []() { return std::optional<QString>(); };
        p.inputMonitoring = &m_keyboards;
        p.audioInput = &m_audio;
        p.microphone = &m_microphone;
        p.accessibility = &m_accessibility;
        p.settingsOpener = &m_settingsOpener;
        p.relauncher = &m_relauncher;
        p.activation = &m_activation;
        p.activationPolicy = &m_policy;
        p.uptime = &m_uptime;
        p.loginItem = &m_loginItem;
        p.urlOpener = &m_browser;
        p.screens = &m_screens;
        p.compositing = &m_compositing;
        p.pasteboard = &m_pasteboard;
        p.alerts = &m_alerts;
        p.keychain = [this](const QString &service) {
            auto &store = m_keychain[service];
            if (!store)
                store = std::make_shared<trelvo::InMemoryStorage>();
            return store;
        };
        p.trayAvailable = []() { return false; };
        p.trayIconGeometry = []() { return std::optional<QRect>(); };
        const QUrl refused(QStringLiteral("http://127.0.0.1:9"));
        p.endpoints = platform::ServiceEndpoints { refused, refused, refused, refused, refused };

        const QElapsedTimer started = [] {
            QElapsedTimer timer;
            timer.start();
            return timer;
        }();
        m_app = std::make_unique<QuorvaneApp>(std::move(p), nullptr,
            LaunchContext { { QStringLiteral("quorvane"), QStringLiteral("--background") }, QProcessEnvironment() });
        bool running = false;
        QObject::connect(m_app.get(), &QuorvaneApp::servicesStarted, [&running]() { running = true; });
        m_app->applicationDidFinishLaunching();
        const QDeadlineTimer deadline(60'000);
        while (!running && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (!running)
            qFatal("the app did not start");
        startMs = double(started.nsecsElapsed()) / 1e6;
    }
    ~WholeApp()
    {
        m_app->history().flush();
        m_app.reset();
        AccountSessionService::setShared(nullptr);
    }
    WholeApp(const WholeApp &) = delete;
    WholeApp &operator=(const WholeApp &) = delete;

    [[nodiscard]] QuorvaneApp &app() { return *m_app; }
    [[nodiscard]] TranscriptHistory &history() { return m_app->history(); }

    /// The Settings window on its History pane, drawn.
    HistoryPane &openHistoryPane()
    {
        m_app->windows().presentSettings();
        SettingsWindow *window = m_app->windows().settingsWindow();
        if (window == nullptr)
            qFatal("no Settings window");
        window->setCurrentPane(SettingsPane::history);
        settle();
        auto *pane = window->findChild<HistoryPane *>();
        if (pane == nullptr || !pane->isVisible())
            qFatal("the History pane is not shown");
        return *pane;
    }

    double startMs = 0;

private:
    std::unique_ptr<AccountSessionService> m_session;
    std::map<QString, std::shared_ptr<trelvo::TrelvoAccountDataStorage>> m_keychain;
    platform::FakeKeyEventSource m_keys;
    platform::FakeKeyboardKeys m_keyboardKeys;
    platform::FakeInputMonitoringAccess m_keyboards;
    platform::FakeAudioInput m_audio;
    platform::FakeMicrophoneAuthorization m_microphone;
    platform::FakeAccessibilityTrust m_accessibility;
    platform::FakeSystemSettingsOpener m_settingsOpener;
    platform::FakeAppRelauncher m_relauncher;
    platform::AppActivation m_activation;
    platform::FakeActivationPolicy m_policy;
    platform::FakeUptimeClock m_uptime;
    platform::FakeLoginItem m_loginItem;
    platform::RecordingUrlOpener m_browser;
    platform::FakeScreens m_screens;
    platform::FakeDesktopCompositing m_compositing;
    NullPasteboard m_pasteboard;
    AnsweringAlerts m_alerts;
    std::unique_ptr<QuorvaneApp> m_app;
};

// A click on the star of the row showing `id`, scrolled into view first (outside the measurement).
class StarClicker
{
public:
    explicit StarClicker(HistoryPane &pane)
        : m_pane(pane)
    { }

    /// Brings the row into view; its star's place.
    QPoint aim(const QUuid &id)
    {
        auto &model = *static_cast<HistoryListModel *>(m_pane.list().model());
        const int row = model.rowOf({ HistoryRow::Kind::Entry, id, {} });
        if (row < 0)
            qFatal("the row is not shown");
        m_pane.list().scrollTo(model.index(row));
        settle();
        const QRect rect = m_pane.list().visualRect(model.index(row));
        return m_pane.delegate().buttonRect(rect, HistoryRowDelegate::Button::Favorite)->center();
    }
    void click(QPoint at)
    {
        QWidget *viewport = m_pane.list().viewport();
        const QPointF global = viewport->mapToGlobal(QPointF(at));
        QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &release);
    }

private:
    HistoryPane &m_pane;
};

// The newest items of the newest day: the first unsynced one (after the newest) and the first synced one.
template <typename Items> std::pair<QUuid, QUuid> targets(const Items &items)
{
    std::optional<QUuid> unsynced, synced;
    for (qsizetype i = 1; i < items.size() && (!unsynced || !synced); ++i) {
        if (items[i].favorite)
            continue;
        (items[i].remoteID ? synced : unsynced) = items[i].id;
    }
    return { unsynced.value_or(QUuid()), synced.value_or(QUuid()) };
}

void BM_HistoryEventsInTheWholeApp(benchmark::State &state)
{
    const bool statusShown = state.range(0) == 1;
    const bool apart = state.range(1) == 1;
    // The busy loops start before the app is built: forked later, they would share the app's memory
    // with it, and its first write to each page (a text's reference count) would copy the page.
    (void)historyFile();
    std::optional<bench::BusyLoops> load;
    if (state.range(2) == 1)
        load.emplace(bench::kHeavyLoadLoops);
    WholeApp whole;
    HistoryPane &pane = whole.openHistoryPane();
    if (statusShown) {
        whole.app().statusWindow().presentAsWindow();
        settle();
    }
    TranscriptHistory &history = whole.history();
    HistorySinkAdapter sink(history);
    bench::RealisticText texts(99);
    StarClicker clicker(pane);
    const auto [starred, synced] = targets(history.items());

    std::map<std::string, std::vector<Cost>> costs;
    std::vector<double> writes;
    QElapsedTimer clock;
    clock.start();
    qint64 nextAt = 0;
    bool firstDone = false;
    const auto waitTurn = [&]() {
        if (apart) {
            // The next event 150 ms after the last began, the event loop running meanwhile.
            runEventLoopFor(nextAt - clock.elapsed());
            nextAt = clock.elapsed() + kApart.count();
        } else {
            // Between two events the writes land, as between two clicks of a person.
            QElapsedTimer write;
            write.start();
            history.flush();
            writes.push_back(double(write.nsecsElapsed()) / 1e6);
            QThreadPool::globalInstance()->waitForDone();
            settle();
        }
    };
    // QUORVANE_BENCH_EVENTS=1 prints every event's cost.
    const bool printEvents = qEnvironmentVariableIntValue("QUORVANE_BENCH_EVENTS") == 1;
    const auto record = [&](const std::string &kind, const Meter &meter) {
        settle();
        const Cost cost = meter.cost();
        costs[firstDone ? kind : "first_" + kind].push_back(cost);
        firstDone = true;
        if (printEvents)
            std::fprintf(stderr, "event %s cpu %.2f ms wall %.2f ms faults %.0f\n", kind.c_str(), cost.cpuMs,
                cost.wallMs, cost.faults);
    };
    for (auto _ : state) {
        for (int round = 0; round < kEventsPerKind; ++round) {
            for (const bool set : { true, false }) {
                waitTurn();
                const QPoint at = clicker.aim(starred);
                const Meter meter;
                clicker.click(at);
                record(set ? "star" : "unstar", meter);
            }
            {
                waitTurn();
                const QPoint at = clicker.aim(synced);
                const Meter meter;
                clicker.click(at);
                record("synced_star", meter);
            }
            {
                waitTurn();
                DictationHistorySink::Item item;
                item.id = QUuid::createUuid();
                item.text = texts.transcript(texts.transcriptLength());
                item.createdAt = platform::WallClock::now();
                item.durationSeconds = 12;
                item.deviceLabel = TranscriptHistory::defaultDeviceLabel();
                const Meter meter;
                sink.insertAtFront(item);
                sink.persist();
                record("arrive", meter);
            }
        }
        state.SetIterationTime(1);
    }
    load.reset();
    history.flush();
    // A write of the whole list, timed on its own once the events are over.
    {
        QElapsedTimer write;
        write.start();
        history.persist();
        history.flush();
        writes.push_back(double(write.nsecsElapsed()) / 1e6);
    }
    for (const auto &[kind, list] : costs) {
        std::vector<double> cpu, wall, faults;
        for (const Cost &c : list) {
            cpu.push_back(c.cpuMs);
            wall.push_back(c.wallMs);
            faults.push_back(c.faults);
        }
        state.counters[kind + "_cpu_ms"] = percentile(cpu, 0.5);
        state.counters[kind + "_p90_cpu_ms"] = percentile(cpu, 0.9);
        state.counters[kind + "_worst_cpu_ms"] = percentile(cpu, 1.0);
        state.counters[kind + "_wall_ms"] = percentile(wall, 0.5);
        state.counters[kind + "_faults"] = percentile(faults, 0.5);
        state.counters[kind + "_n"] = double(list.size());
    }
    state.counters["write_ms"] = percentile(writes, 0.5);
    state.counters["start_ms"] = whole.startMs;
    state.counters["items"] = double(history.items().size());
    state.SetLabel(std::string(statusShown ? "status window open" : "status window closed")
        + (apart ? ", 150 ms apart during writes" : ", settled") + ", " + bench::loadName(int(state.range(2))));
}
BENCHMARK(BM_HistoryEventsInTheWholeApp)
    ->ArgNames({ "status", "pace", "load" })
    ->ArgsProduct({ { 0, 1 }, { 0, 1 }, { 0, 1 } })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

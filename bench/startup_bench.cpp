// Start-up and idle cost of the app's own program, run as a process in a private sandbox (its own
// settings, data, runtime folder and session bus; the offscreen display; service addresses that
// refuse at once). Reports:
//   StartToLoopRunning  process start until the launch sequence runs from the event loop, with
//                       the dictation services built and dictation armed (goal: under 300 ms);
//                       counter deferred_ms: until the deferred services (telemetry, network
//                       monitoring, updates) have started as well. The argument is the number of
//                       realistic items in history.json, which is loaded before any window: with
//                       100,000 the start should take at most 3x the start without a history.
//   StartWithLongHistory
//                       the same start with 100,000 realistic items made over three years, against
//                       the empty start and the anchor, measured one after the other in each
//                       iteration: simdjson's document parser building the same items from the same
//                       file (as history_bench's BM_SimdjsonLoadRealistic does), in a process of its
//                       own (history_load_probe), which pays for the memory it touches as the app
//                       does. Goal: the start with the history takes at most the empty start plus
//                       1.3x the anchor (counter added_over_anchor <= 1.3), under a light load and a
//                       heavy one (three busy loops on the processors the program runs on: run it
//                       pinned to three, `taskset -c 2,3,4`). Counter own_load_ms: the app's own
//                       loader alone, in a process of its own.
//   IdleWakeups         wake-ups per second of the whole process (all threads) and of its main
//                       thread, measured over QUORVANE_BENCH_IDLE_SECONDS (default 10) once start-up
//                       is over, with no window shown (goal: no timer faster than once a minute).
#include "Quorvane/history/TranscriptHistory.h"
#include "bench/BenchHistoryItems.h"
#include "bench/BenchLoad.h"

#include <benchmark/benchmark.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <map>
#include <optional>
#include <vector>

#include <unistd.h>

namespace {

const QByteArray readyLine = "applicationDidFinishLaunching: AppDelegate.shared set";
const QByteArray deferredLine = "launch: every service started";

/// A sandbox the app runs in, kept across the iterations of one benchmark.
class Sandbox
{
public:
    Sandbox()
    {
        m_environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                 "XDG_RUNTIME_DIR", "QUORVANE_INSTANCE_DIR" }) {
            const QString dir = m_root.filePath(QLatin1String(name));
            QDir().mkpath(dir);
            QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            m_environment.insert(QLatin1String(name), dir);
        }
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

        for (const char *name : { "QUORVANE_PRODUCT_API_URL", "QUORVANE_IDENTITY_URL", "QUORVANE_AUTHORITY_URL" })
            m_environment.insert(QLatin1String(name), QStringLiteral("http://127.0.0.1:9"));
        // A private session bus, so the app never touches the developer's own keyring.
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        m_environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        if (!daemon.isEmpty()) {
            m_bus.start(daemon,
                { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1") });
            if (m_bus.waitForReadyRead(5000))
                m_environment.insert(
                    QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(m_bus.readLine().trimmed()));
        }
    }
    /// Where the app keeps its history.
    [[nodiscard]] QString historyFolder() const { return m_root.filePath(QStringLiteral("XDG_DATA_HOME/Quorvane")); }

    /// Puts a history of `count` realistic items where the app loads it.
    bool writeHistory(int count)
    {
        const QString folder = historyFolder();
        QDir().mkpath(folder);
        QFile file(QDir(folder).filePath(quorvane::TranscriptHistory::fileName));
        const QByteArray bytes = quorvane::TranscriptHistory::encode(
            quorvane::bench::realisticHistoryItems(count, QDateTime::currentDateTimeUtc().addSecs(-3600)));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    ~Sandbox()
    {
        m_bus.terminate();
        m_bus.waitForFinished(2000);
    }

    /// Starts the app; returns its process once `line` appeared on its stderr (or null).
    std::unique_ptr<QProcess> start(const QByteArray &line, qint64 *elapsedNs)
    {
        auto app = std::make_unique<QProcess>();
        app->setProcessEnvironment(m_environment);
        app->setReadChannel(QProcess::StandardError);
        QElapsedTimer timer;
        timer.start();
        app->start(QStringLiteral(QUORVANE_APP_PROGRAM), { QStringLiteral("--background") });
        if (!waitForLine(*app, line, 30000)) {
            stop(*app);
            return nullptr;
        }
        *elapsedNs = timer.nsecsElapsed();
        return app;
    }

    /// Waits for `line` in what the app writes to stderr.
    bool waitForLine(QProcess &app, const QByteArray &line, int timeoutMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!m_output[&app].contains(line)) {
            if (deadline.hasExpired() || !app.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
                return false;
            m_output[&app] += app.readAllStandardError();
        }
        return true;
    }

    static void stop(QProcess &app)
    {
        ::kill(pid_t(app.processId()), SIGTERM);
        if (!app.waitForFinished(10000))
            app.kill();
    }

private:
    QTemporaryDir m_root;
    QProcessEnvironment m_environment;
    QProcess m_bus;
    std::map<QProcess *, QByteArray> m_output;
};

/// Context switches (voluntary and not) of one thread, or of every thread of the process.
qint64 switches(const QString &statusPath)
{
    QFile status(statusPath);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    qint64 total = 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
            total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return total;
}

/// Context switches per thread of the process.
std::map<QString, qint64> threadSwitches(qint64 pid)
{
    std::map<QString, qint64> counts;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        counts[task] = switches(tasks.filePath(task + QStringLiteral("/status")));
    return counts;
}

/// The switches between two samples, over the threads that lived through both (and what a thread
/// that started in between did).
qint64 switchesBetween(const std::map<QString, qint64> &before, const std::map<QString, qint64> &after)
{
    qint64 total = 0;
    for (const auto &[thread, count] : after) {
        const auto it = before.find(thread);
        total += count - (it == before.end() ? 0 : it->second);
    }
    return total;
}

/// The processor time (user and system, in ms) and the minor page faults of a process so far.
std::pair<double, double> processCost(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return { 0, 0 };
    const QByteArray line = stat.readAll();
    // The fields after the command's closing parenthesis, from the third on.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return { 0, 0 };
    const double ticks = double(sysconf(_SC_CLK_TCK));
    return { (fields[11].toDouble() + fields[12].toDouble()) * 1000.0 / ticks, fields[7].toDouble() };
}

void StartToLoopRunning(benchmark::State &state)
{
    Sandbox sandbox;
    if (state.range(0) > 0 && !sandbox.writeHistory(int(state.range(0)))) {
        state.SkipWithError("could not write the history");
        return;
    }
    qint64 ignored = 0;
    // The first start creates the settings and data files; later ones are the everyday case.
    if (auto first = sandbox.start(deferredLine, &ignored))
        Sandbox::stop(*first);
    double deferredMs = 0;
    double appCpuMs = 0;
    double appFaults = 0;
    for (auto _ : state) {
        qint64 elapsed = 0;
        auto app = sandbox.start(readyLine, &elapsed);
        if (!app) {
            state.SkipWithError("the app did not start");
            return;
        }
        state.SetIterationTime(double(elapsed) / 1e9);
        const auto [cpuMs, faults] = processCost(app->processId());
        appCpuMs += cpuMs;
        appFaults += faults;
        QElapsedTimer more;
        more.start();
        if (sandbox.waitForLine(*app, deferredLine, 30000))
            deferredMs += double(elapsed) / 1e6 + double(more.nsecsElapsed()) / 1e6;
        Sandbox::stop(*app);
    }
    state.counters["deferred_ms"] = benchmark::Counter(deferredMs, benchmark::Counter::kAvgIterations);
    // What the app spent until it was ready: processor time and pages it touched for the first time
    // (each a fault; on virtual machines these can cost tens of microseconds apiece).
    state.counters["app_cpu_ms"] = benchmark::Counter(appCpuMs, benchmark::Counter::kAvgIterations);
    state.counters["app_page_faults"] = benchmark::Counter(appFaults, benchmark::Counter::kAvgIterations);
}
BENCHMARK(StartToLoopRunning)
    ->ArgName("history_items")
    ->Arg(0)
    ->Arg(100'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

/// One load by history_load_probe in a process of its own: wall ms, processor ms, page faults.
struct ProbeLoad {
    double wallMs = 0;
    double cpuMs = 0;
    double faults = 0;
    bool ok = false;
};

ProbeLoad probeLoad(const QString &mode, const QString &folder)
{
    QProcess probe;
    probe.start(QStringLiteral(QUORVANE_LOAD_PROBE), { mode, folder });
    if (!probe.waitForFinished(60000) || probe.exitCode() != 0)
        return {};
    const QList<QByteArray> fields = probe.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() != 4)
        return {};
    return { fields[0].toDouble(), fields[1].toDouble(), fields[2].toDouble(), true };
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2), values.end());
    return values[values.size() / 2];
}

void StartWithLongHistory(benchmark::State &state)
{
    const int items = 100'000;
    Sandbox empty;
    Sandbox full;
    if (!full.writeHistory(items)) {
        state.SkipWithError("could not write the history");
        return;
    }
    qint64 ignored = 0;
    for (Sandbox *sandbox : { &empty, &full }) {
        if (auto first = sandbox->start(deferredLine, &ignored))
            Sandbox::stop(*first);
    }
    std::optional<quorvane::bench::BusyLoops> load;
    if (state.range(0) == 1)
        load.emplace(quorvane::bench::kHeavyLoadLoops);

    std::vector<double> emptyMs, fullMs, fullCpuMs, fullFaults, anchorMs, anchorFaults, ownMs, ownFaults;
    const auto startOnce = [&](Sandbox &sandbox, std::vector<double> &ms, bool cost) {
        qint64 elapsed = 0;
        auto app = sandbox.start(readyLine, &elapsed);
        if (!app)
            return false;
        ms.push_back(double(elapsed) / 1e6);
        if (cost) {
            const auto [cpuMs, faults] = processCost(app->processId());
            fullCpuMs.push_back(cpuMs);
            fullFaults.push_back(faults);
        }
        Sandbox::stop(*app);
        return true;
    };
    const auto probeOnce = [&](const QString &mode, std::vector<double> &ms, std::vector<double> &faults) {
        const ProbeLoad result = probeLoad(mode, full.historyFolder());
        if (!result.ok)
            return false;
        ms.push_back(result.wallMs);
        faults.push_back(result.faults);
        return true;
    };
    int turn = 0;
    for (auto _ : state) {
        // Each iteration measures all four, in an order that moves on each time.
        for (int step = 0; step < 4; ++step) {
            bool ok = true;
            switch ((turn + step) % 4) {
            case 0:
                ok = startOnce(empty, emptyMs, false);
                break;
            case 1:
                ok = startOnce(full, fullMs, true);
                state.SetIterationTime(ok ? fullMs.back() / 1e3 : 0);
                break;
            case 2:
                ok = probeOnce(QStringLiteral("simdjson"), anchorMs, anchorFaults);
                break;
            default:
                ok = probeOnce(QStringLiteral("store"), ownMs, ownFaults);
            }
            if (!ok) {
                state.SkipWithError("a start or a load failed");
                return;
            }
        }
        ++turn;
    }
    const double added = median(fullMs) - median(emptyMs);
    state.counters["empty_ms"] = median(emptyMs);
    state.counters["history_ms"] = median(fullMs);
    state.counters["added_ms"] = added;
    state.counters["anchor_load_ms"] = median(anchorMs);
    state.counters["added_over_anchor"] = added / std::max(median(anchorMs), 1e-3);
    state.counters["own_load_ms"] = median(ownMs);
    state.counters["own_load_over_anchor"] = median(ownMs) / std::max(median(anchorMs), 1e-3);
    state.counters["app_cpu_ms"] = median(fullCpuMs);
    state.counters["app_page_faults"] = median(fullFaults);
    state.counters["anchor_faults"] = median(anchorFaults);
    state.counters["own_load_faults"] = median(ownFaults);
    state.SetLabel(quorvane::bench::loadName(int(state.range(0))));
}
BENCHMARK(StartWithLongHistory)
    ->ArgName("load")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

void IdleWakeups(benchmark::State &state)
{
    const int seconds = qEnvironmentVariableIntValue("QUORVANE_BENCH_IDLE_SECONDS") > 0
        ? qEnvironmentVariableIntValue("QUORVANE_BENCH_IDLE_SECONDS")
        : 10;
    Sandbox sandbox;
    for (auto _ : state) {
        qint64 ignored = 0;
        auto app = sandbox.start(deferredLine, &ignored);
        if (!app) {
            state.SkipWithError("the app did not start");
            return;
        }
        // Let the start-up's own work (the region probe, the launch events) settle.
        QThread::sleep(3);
        const qint64 pid = app->processId();
        const QString mainThread = QStringLiteral("/proc/%1/task/%1/status").arg(pid);
        const auto allBefore = threadSwitches(pid);
        const qint64 mainBefore = switches(mainThread);
        QThread::sleep(seconds);
        state.counters["wakeups_per_s"] = double(switchesBetween(allBefore, threadSwitches(pid))) / seconds;
        state.counters["main_thread_wakeups_per_s"] = double(switches(mainThread) - mainBefore) / seconds;
        Sandbox::stop(*app);
    }
}
BENCHMARK(IdleWakeups)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

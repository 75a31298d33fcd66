#include "Quorvane/diagnostics/AnalyticsService.h"
#include "TrelvoAccount/telemetry/AnalyticsEmitThrottle.h"
#include "platform/AnalyticsClient.h"
#include "platform/fake/FakeBundleInfo.h"
#include "platform/fake/InMemoryDefaults.h"
#include "platform/linux/SystemClock.h"

#include <benchmark/benchmark.h>

#include <optional>

using namespace quorvane;

namespace
{

class NullAnalyticsClient final : public platform::AnalyticsClient
{
public:
    void setup(const platform::AnalyticsClientConfiguration &) override { }
    void capture(const QString &, const QVariantMap &properties) override { benchmark::DoNotOptimize(properties); }
    void identify(const QString &) override { }
    void reset() override { }
};

// One throttle decision, the part of every tracked event that holds a lock.
void BM_ThrottleDecision(benchmark::State &state)
{
    platform::SystemClock clock;
    trelvo::AnalyticsEmitThrottleOptions options = trelvo::AnalyticsEmitThrottleOptions::production();
    options.coalesceWindow = 0; // admit every event, so each call takes the full path
    options.budgetRefill = 0;
    options.budgetMax = 1e18;
    trelvo::AnalyticsEmitThrottle throttle(options, [&clock] { return clock.now(); });
    const QVariantMap properties { { QStringLiteral("source"), QStringLiteral("history_multi_append") },
        { QStringLiteral("count"), 3 } };
    for (auto _ : state)
        benchmark::DoNotOptimize(throttle.allowEmit(QStringLiteral("clipboard_written"), properties));
}
BENCHMARK(BM_ThrottleDecision);

// A tracked event that is not mirrored, as on the dictation path: opt-out read, throttle,
// baseline properties and sanitising, on the caller's thread. Distinct names keep the
// coalescing window out of the way until the budget runs dry.
void BM_TrackUnmirroredEvent(benchmark::State &state)
{
    platform::SystemClock clock;
    platform::InMemoryDefaults defaults;
    platform::FakeBundleInfo bundle({ { QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.4.2") },
        { QStringLiteral("CFBundleVersion"), QStringLiteral("142") } });
    NullAnalyticsClient client;
    AnalyticsService::InstallMetrics install;
    install.installID = [] { return QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"); };
    const AnalyticsService::Dependencies deps { &defaults, &clock, &bundle, &client, nullptr, QUrl(),
        AnalyticsProject { QStringLiteral("qv_key"), QUrl(QStringLiteral("https://e.example")) }, install,
        QStringLiteral("Linux") };
    std::optional<AnalyticsService> service(std::in_place, deps);
    const QVariantMap properties { { QStringLiteral("duration_seconds"), 4 }, { QStringLiteral("characters"), 120 },
        { QStringLiteral("is_append"), false } };
    int i = 0;
    for (auto _ : state) {
        service->track(QStringLiteral("dictation_completed_%1").arg(i++ % 150), properties);
        if (i % 150 == 0) {
            state.PauseTiming();
            service.emplace(deps); // a fresh budget and key map
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_TrackUnmirroredEvent);

} // namespace

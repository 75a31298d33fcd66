/*
 * Checks the analytics throttle, which admits or refuses each named event through two gates: a
 * per-key window measured from the last admitted emit of that key, and a shared token budget that
 * refills as time passes. Timelines drive one throttle through a clock that each step moves to a
 * fixed millisecond offset, so every admission can be predicted exactly. Further tests pin the
 * text of coalescing keys built from discriminator properties. They also show that concurrent
 * callers never spend more tokens than the budget holds.
 */
#include "TrelvoAccount/telemetry/AnalyticsEmitThrottle.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <atomic>
#include <thread>
#include <vector>

using namespace trelvo;
using quorvane::platform::TimePoint;
using std::chrono::milliseconds;

namespace
{

// A fixed, nonzero instant, so steps with negative offsets such as -5 000 ms still give a valid
// time point.
const TimePoint start { std::chrono::seconds { 1'700'000'000 } };

// Whole milliseconds from the start, so "0.3 s later" is exact.
struct Step {
    qint64 atMs;
    QString event;
    QVariantMap properties;
    bool admitted;
};

struct Timeline {
    const char *name;
    AnalyticsEmitThrottleOptions options;
    std::vector<Step> steps;
    int keysAfter = -1; // checked when not negative
};

// Keeps every production setting except the budget size and its refill. The refill reads as
// seconds per token: with 1.0, one more event passes 1 000 ms after the budget ran dry in the
// clock timeline below.
AnalyticsEmitThrottleOptions withBudget(double max, double refill = 0.3)
{
    AnalyticsEmitThrottleOptions options = AnalyticsEmitThrottleOptions::production();
    options.budgetMax = max;
    options.budgetRefill = refill;
    return options;
}

// Each name (prefix plus index) is a fresh key, so only the budget decides whether these steps
// pass.
std::vector<Step> distinctEvents(int count, qint64 atMs, bool admitted, const QString &prefix = QStringLiteral("e"))
{
    std::vector<Step> steps;
    for (int i = 0; i < count; ++i)
        steps.push_back({ atMs, prefix + QString::number(i), {}, admitted });
    return steps;
}

template <typename... Parts> std::vector<Step> concat(Parts... parts)
{
    std::vector<Step> all;
    (all.insert(all.end(), parts.begin(), parts.end()), ...);
    return all;
}

const QVariantMap recording { { QStringLiteral("stage"), QStringLiteral("recording") } };
const QVariantMap transcribing { { QStringLiteral("stage"), QStringLiteral("transcribing") } };
// source is a discriminator and count is not, so only source enters the key.
const QVariantMap fromHistory { { QStringLiteral("source"), QStringLiteral("history_multi_append") },
    { QStringLiteral("count"), 3 } };

} // namespace

TEST(AnalyticsEmitThrottle, Timelines)
{
    // Production options carry a 60 s window. In the window timeline, the refused emits at 30 000
    // and 59 900 ms do not restart it, so 60 000 ms passes and 119 999 ms is then measured from 60
    // 000 ms.
    const auto production = AnalyticsEmitThrottleOptions::production();
    // The production budget holds 200 tokens: 200 distinct events pass at 0 ms and the next is
    // refused. A budget refusal leaves no key window behind, so late, refused at 0 and 299 ms,
    // passes at 300 ms. With refill 1.0, the jump back to -5 000 ms must not move the refill time,
    // or c at 500 ms would earn a token; d at 1 000 ms earns the first one. Pruning runs when the
    // 257th key arrives: at 60 000 ms all 256 old keys go, at 59 999 ms none do.
    const std::vector<Timeline> timelines = {
        { "names beginning $ pass without a token", withBudget(1),
            { { 0, "$identify", {}, true }, { 0, "$identify", {}, true }, { 0, "a", {}, true }, { 0, "b", {}, false } },
            1 },
        { "never-drop events pass without a token or a key", withBudget(1),
            { { 0, "auth_completed", {}, true }, { 0, "auth_completed", {}, true }, { 0, "a", {}, true },
                { 0, "b", {}, false } },
            1 },
        { "a non-discriminating property does not split the key", production,
            { { 0, "canceled", recording, true }, { 10'000, "canceled", transcribing, false } } },
        { "the window is measured from the last admitted event", production,
            { { 0, "dictation_completed", {}, true }, { 30'000, "dictation_completed", {}, false },
                { 59'900, "dictation_completed", {}, false }, { 60'000, "dictation_completed", {}, true },
                { 119'999, "dictation_completed", {}, false }, { 120'000, "dictation_completed", {}, true } } },
        { "a discriminator splits the key", production,
            { { 0, "clipboard_written", fromHistory, true }, { 0, "clipboard_written", {}, true },
                { 1'000, "clipboard_written", {}, false }, { 1'000, "clipboard_written", fromHistory, false } } },
        { "the prefixed and plain names are throttled apart", production,
            { { 0, "settings_viewed", {}, true }, { 0, "quorvane_settings_viewed", {}, true } } },
        { "a burst spends the budget, which refills one token per 0.3 s", production,
            concat(distinctEvents(200, 0, true),
                std::vector<Step> { { 0, "late", {}, false }, { 299, "late", {}, false }, { 300, "late", {}, true },
                    { 300, "later", {}, false }, { 600, "later", {}, true } }) },
        { "a clock that went backwards neither refills nor moves the refill time", withBudget(1, 1.0),
            { { 0, "a", {}, true }, { -5'000, "b", {}, false }, { 500, "c", {}, false }, { 1'000, "d", {}, true } } },
        { "refill never exceeds the budget", withBudget(2, 1.0),
            concat(distinctEvents(2, 0, true), distinctEvents(2, 3'600'000, true, QStringLiteral("f")),
                std::vector<Step> { { 3'600'000, "g", {}, false } }) },
        { "257 keys prune those at least a window old", withBudget(1000),
            concat(distinctEvents(256, 0, true), std::vector<Step> { { 60'000, "newest", {}, true } }), 1 },
        { "keys younger than the window survive the prune", withBudget(1000),
            concat(distinctEvents(256, 0, true), std::vector<Step> { { 59'999, "newest", {}, true } }), 257 },
    };

    for (const Timeline &timeline : timelines) {
        SCOPED_TRACE(timeline.name);
        // Each timeline gets a new throttle and its own clock, so tokens and keys never carry over
        // between timelines.
        TimePoint now = start;
        // The callback reads now by reference, so assigning now before each call moves the
        // throttle's time.
        AnalyticsEmitThrottle throttle(timeline.options, [&now] { return now; });
        for (std::size_t i = 0; i < timeline.steps.size(); ++i) {
            const Step &step = timeline.steps[i];
            now = start + milliseconds(step.atMs);
            EXPECT_EQ(throttle.allowEmit(step.event, step.properties), step.admitted)
                << "step " << i << ": " << step.event.toStdString() << " at " << step.atMs << " ms";
        }
        if (timeline.keysAfter >= 0) {
            EXPECT_EQ(throttle.trackedKeyCount(), timeline.keysAfter);
        }
    }
}

TEST(AnalyticsEmitThrottle, KeyTextOfDiscriminatorValues)
{
    // Frozen clock: only key text is checked here, never admission.
    AnalyticsEmitThrottle throttle(AnalyticsEmitThrottleOptions::production(), [] { return start; });
    const struct {
        QVariantMap properties;
        const char *key;
    } cases[] = {
        { {}, "ev" },
        { { { "count", 3 }, { "stage", "x" } }, "ev" },
        { fromHistory, "ev|source=history_multi_append" },
        { { { "reason", true } }, "ev|reason=true" },
        { { { "reason", false } }, "ev|reason=false" },
        { { { "reason", 3 } }, "ev|reason=3" },
        { { { "reason", qint64(-9'000'000'000) } }, "ev|reason=-9000000000" },
        { { { "reason", 3u } }, "ev|reason=3" },
        { { { "reason", 3.0 } }, "ev|reason=3.0" },
        { { { "reason", 0.1 } }, "ev|reason=0.1" },
        { { { "reason", 1e6 } }, "ev|reason=1000000.0" },
        { { { "reason", -2.5 } }, "ev|reason=-2.5" },
        { { { "reason", 1.0f } }, "ev|reason=1.0" },
        // Discriminators follow the options' order, not the properties'.
        { { { "step", "s" }, { "source", "a" }, { "variant", "v" } }, "ev|source=a|variant=v|step=s" },
    };
    // Properties that are not discriminators, such as count and stage, vanish from the key.
    // Booleans print as true or false and integers of any width or signedness in decimal. Floating
    // values always keep a fractional part, so 3.0 and 1e6 give 3.0 and 1000000.0.
    for (const auto &c : cases)
        EXPECT_EQ(throttle.coalesceKey(QStringLiteral("ev"), c.properties), QString::fromUtf8(c.key));

    // Values of other kinds only need a text that is stable for equal values.
    const QVariant date = QDateTime(QDate(2024, 5, 1), QTime(9, 30, 12, 345), Qt::UTC);
    // The same value wrapped again must give the same text; the format itself is left open.
    EXPECT_EQ(AnalyticsEmitThrottle::valueText(date), AnalyticsEmitThrottle::valueText(QVariant(date)));
    // Lists render as a bracketed, comma-separated array with strings quoted.
    EXPECT_EQ(AnalyticsEmitThrottle::valueText(QVariantList { 1, "a" }), QStringLiteral("[1,\"a\"]"));
}

// The budget is one atomic decision: however many threads race, no more than its size get through.
TEST(AnalyticsEmitThrottle, ConcurrentCallersNeverOverspendTheBudget)
{
    // The clock never moves, so no token is refilled and exactly 50 of the 800 distinct names can
    // pass.
    AnalyticsEmitThrottle throttle(withBudget(50), [] { return start; });
    std::atomic<int> admitted { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Names differ per thread and per call, so no key window refuses any of them; only the
        // budget does.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                if (throttle.allowEmit(QStringLiteral("t%1-%2").arg(t).arg(i)))
                    ++admitted;
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(admitted.load(), 50);
}

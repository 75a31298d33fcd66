// Cost of one error observation on the caller's thread: the template (seven regular
// expressions), the fingerprint (one SHA-256) and the bookkeeping under the reporter's lock.
#include "TrelvoAccount/telemetry/ErrorEventFormat.h"
#include "TrelvoAccount/telemetry/ErrorFirehoseClient.h"
#include "TrelvoAccount/telemetry/ErrorTelemetryConsent.h"
#include "platform/fake/FakeTime.h"
#include "platform/fake/InMemoryDefaults.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

using namespace trelvo;

namespace {

const QString kMessage
    = QStringLiteral("push: upload failed for ta_9f2K-x at /home/me/.local/share/Quorvane/history.json after 15000 ms "
                     "(request 3F2504E0-4F89-11D3-9A0C-0305E82C3301, at 2024-05-01T09:30:12.345Z)");

// A clock that moves 200 ms per reading, so repeats are spread like a real burst and the
// breaker and coalescing windows turn over as they would.
class SteppingClock final : public quorvane::platform::Clock
{
public:
    [[nodiscard]] quorvane::platform::TimePoint now() const override
    {
        m_now += std::chrono::milliseconds(200);
        return m_now;
    }

private:
    mutable quorvane::platform::TimePoint m_now { std::chrono::seconds { 1'700'000'000 } };
};

void BM_TemplateAndFingerprint(benchmark::State &state)
{
    for (auto _ : state) {
        const QString tmpl = ErrorEventFormat::normalizeMessage(kMessage);
        benchmark::DoNotOptimize(ErrorEventFormat::fingerprint(QStringLiteral("quorvane"), QStringLiteral("mac"),
            QStringLiteral("warn"), QStringLiteral("sync"), tmpl, std::nullopt));
    }
}
BENCHMARK(BM_TemplateAndFingerprint);

// Whole observations through the log facade's entry, cycling over a few distinct problems.
void BM_ObserveFromFacade(benchmark::State &state)
{
    quorvane::platform::InMemoryDefaults defaults;
    ErrorTelemetryConsent consent(defaults);
    SteppingClock clock;
    quorvane::platform::FakeTime scheduler;
    ErrorFirehoseClient client(clock, scheduler, consent);
    const QMap<QString, QString> fields { { QStringLiteral("category"), QStringLiteral("sync") } };
    const QString events[] = { kMessage, QStringLiteral("pull: HTTP 503"), QStringLiteral("Dictation push failed."),
        QStringLiteral("refresh: network error -1009") };
    std::size_t i = 0;
    for (auto _ : state)
        client.observeFromFacade(TrelvoLogLevel::warning, events[i++ % 4], fields);
}
BENCHMARK(BM_ObserveFromFacade);

} // namespace

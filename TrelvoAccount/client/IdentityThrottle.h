#pragma once

#include "TrelvoAccount/client/CancellationToken.h"
#include "TrelvoAccount/client/IdentityThrottleOptions.h"
#include "TrelvoAccount/client/SendResult.h"
#include "TrelvoAccount/client/TrelvoLogger.h"
#include "platform/Clock.h"
#include "platform/Scheduler.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace trelvo {

/// Stands between the identity client and the network: a budget of admissions per rolling
/// minute, a circuit breaker after consecutive failures, and bounded retries with back-off for
/// idempotent (GET) requests. Refusals are local replies (429 or 503), not errors.
///
/// Used from one thread; its state changes only between suspension points, so requests that
/// await the network or a back-off let others in.
class IdentityThrottle
{
public:
    using Send = std::function<QCoro::Task<SendResult>()>;
    /// Waits `seconds`; returns at once for zero or less; throws CancelledError when cancelled.
    using Sleep = std::function<QCoro::Task<void>(double seconds, CancellationToken token)>;

    /// The wall clock and a timer on the calling thread's event loop.
    IdentityThrottle(IdentityThrottleOptions options, TrelvoLogger logger);
    /// `clock` must outlive the throttle.
    IdentityThrottle(
        IdentityThrottleOptions options, TrelvoLogger logger, const quorvane::platform::Clock &clock, Sleep sleep);
    ~IdentityThrottle();

    /// A cancellable sleep on `scheduler`'s time (which must outlive its use).
    [[nodiscard]] static Sleep schedulerSleep(quorvane::platform::Scheduler &scheduler);

    /// Admits and sends the request, or answers locally. Throws what `send` throws after its
    /// retries, or CancelledError when `token` was cancelled before a send or during a back-off.
    QCoro::Task<SendResult> run(QUrl url, QString method, Send send, CancellationToken token = {});

    [[nodiscard]] const IdentityThrottleOptions &options() const { return m_options; }
    [[nodiscard]] int consecutiveFailures() const { return m_consecutiveFailures; }
    [[nodiscard]] std::size_t admissionsInWindow() const { return m_recentRequestTimes.size(); }

    /// The delay a Retry-After header asks for, capped at `maxBackoff`; none when missing or unreadable.
    [[nodiscard]] std::optional<double> retryAfter(const HttpResponse &response) const;
    /// `backoffBase` × 2^attempt plus jitter of up to half that, capped at `maxBackoff`.
    [[nodiscard]] double backoff(int attempt) const;

private:
    QCoro::Task<SendResult> sendGuarded(QUrl url, bool isIdempotent, Send send, CancellationToken token);
    [[nodiscard]] bool tryConsumeBudget();
    void recordFailure();
    [[nodiscard]] std::optional<double> circuitOpenRemaining();
    [[nodiscard]] quorvane::platform::TimePoint now() const { return m_clock->now(); }

    IdentityThrottleOptions m_options;
    TrelvoLogger m_logger;
    std::unique_ptr<quorvane::platform::Clock> m_ownedClock;
    std::unique_ptr<quorvane::platform::Scheduler> m_ownedScheduler;
    const quorvane::platform::Clock *m_clock = nullptr;
    Sleep m_sleep;
    std::deque<quorvane::platform::TimePoint> m_recentRequestTimes;
    int m_consecutiveFailures = 0;
    std::optional<quorvane::platform::TimePoint> m_circuitOpenUntil;
};

} // namespace trelvo

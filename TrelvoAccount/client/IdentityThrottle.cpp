/*
 * Guards requests to the identity service with a per-minute budget, a circuit breaker and retries
 * with back-off. run marks only GET as idempotent and passes the request to sendGuarded.
 * sendGuarded answers with a synthetic 503 while the circuit is open or a 429 when the budget is
 * spent; otherwise it calls the send function and retries idempotent failures. Failures go through
 * recordFailure, which opens the circuit at the threshold, and any 2xx closes it. Delays come from
 * the server's Retry-After when present, else from jittered exponential back-off, and are waited
 * out through the Sleep function, so the clock and the waits can be replaced.
 */
#include "TrelvoAccount/client/IdentityThrottle.h"

#include "platform/TextTrim.h"

#include "TrelvoAccount/client/IdentityThrottleShortCircuit.h"
#include "platform/linux/QtScheduler.h"
#include "platform/linux/SystemClock.h"

#include <QLocale>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimeZone>

#include <charconv>
#include <cmath>

namespace trelvo {

using quorvane::platform::TimePoint;

namespace {

double secondsBetween(TimePoint from, TimePoint to)
{
    return std::chrono::duration<double>(to - from).count();
}

TimePoint addSeconds(TimePoint t, double seconds)
{
    // Turns fractional seconds into the clock's own duration; any fraction below one tick is
    // dropped.
    return t + std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(seconds));
}

QCoro::Task<void> sleepOn(quorvane::platform::Scheduler *scheduler, double seconds, CancellationToken token)
{
    // Zero, negative and NaN delays (the negated test also catches NaN) return at once without
    // looking at the token.
    if (!(seconds > 0))
        co_return;
    auto sleeper = std::make_shared<quorvane::platform::CancellableSleep>(*scheduler);
    // Cancelling wakes the sleeper early; the callback is removed once the sleep ends.
    const auto callback = token.onCancel([sleeper] { sleeper->cancel(); });
    const auto delay = std::chrono::duration_cast<quorvane::platform::Duration>(std::chrono::duration<double>(seconds));
    const bool completed = co_await sleeper->sleep(delay);
    token.removeCallback(callback);
    // A sleep cut short by cancellation surfaces as CancelledError, which ends the retry loop.
    if (!completed)
        throw CancelledError();
}

} // namespace

// Owns a system clock and a Qt scheduler and points m_clock and m_sleep at them.
IdentityThrottle::IdentityThrottle(IdentityThrottleOptions options, TrelvoLogger logger)
    : m_options(options)
    , m_logger(std::move(logger))
    , m_ownedClock(std::make_unique<quorvane::platform::SystemClock>())
    , m_ownedScheduler(std::make_unique<quorvane::platform::QtScheduler>())
    , m_clock(m_ownedClock.get())
    , m_sleep(schedulerSleep(*m_ownedScheduler))
{ }

// Only a pointer to the clock is kept, so the clock must outlive the throttle.
IdentityThrottle::IdentityThrottle(
    IdentityThrottleOptions options, TrelvoLogger logger, const quorvane::platform::Clock &clock, Sleep sleep)
    : m_options(options)
    , m_logger(std::move(logger))
    , m_clock(&clock)
    , m_sleep(std::move(sleep))
{ }

IdentityThrottle::~IdentityThrottle() = default;

IdentityThrottle::Sleep IdentityThrottle::schedulerSleep(quorvane::platform::Scheduler &scheduler)
{
    return [scheduler = &scheduler](
               double seconds, CancellationToken token) { return sleepOn(scheduler, seconds, std::move(token)); };
}

QCoro::Task<SendResult> IdentityThrottle::run(QUrl url, QString method, Send send, CancellationToken token)
{
    // Only GET counts as idempotent, whatever its case; every other method is sent once, even
    // after a 5xx or a thrown error.
    const bool isIdempotent = method.toUpper() == QLatin1String("GET");
    co_return co_await sendGuarded(std::move(url), isIdempotent, std::move(send), std::move(token));
}

QCoro::Task<SendResult> IdentityThrottle::sendGuarded(QUrl url, bool isIdempotent, Send send, CancellationToken token)
{
    // The circuit is checked before the budget, so a request refused while the circuit is open
    // takes no budget slot.
    if (const auto remaining = circuitOpenRemaining(); remaining && *remaining > 0) {
        trelvoLog(m_logger, TrelvoLogLevel::warning, QStringLiteral("identity_throttle_circuit_open"),
            { { QStringLiteral("retry_after_s"), QString::number(static_cast<qint64>(*remaining)) } });
        // The log truncates the remaining open time to whole seconds, e.g. 12.4 s is logged as 12.
        co_return IdentityThrottleShortCircuit::response(url, 503, QStringLiteral("circuit_open"), *remaining);
    }
    if (!tryConsumeBudget()) {
        trelvoLog(m_logger, TrelvoLogLevel::warning, QStringLiteral("identity_throttle_budget_exhausted"),
            { { QStringLiteral("limit_per_min"), QString::number(m_options.maxRequestsPerMinute) } });
        // The synthetic 429 suggests 5 seconds and is not counted as a failure.
        co_return IdentityThrottleShortCircuit::response(url, 429, QStringLiteral("budget_exhausted"), 5);
    }
    token.throwIfCancelled();

    for (int attempt = 0;; ++attempt) {
        std::optional<SendResult> result;
        std::exception_ptr failure;
        try {
            result = co_await send();
        } catch (const CancelledError &) {
            // Cancellation is rethrown unchanged and is never recorded as a failure or retried.
            throw;
        } catch (...) {
            failure = std::current_exception();
        }

        // With maxRetries of 2, attempts 0 and 1 may retry, so there are at most three sends.
        const bool mayRetry = isIdempotent && attempt < m_options.maxRetries;
        if (failure) {
            recordFailure();
            if (!mayRetry)
                std::rethrow_exception(failure);
            // A thrown error retries on the computed back-off and uses no budget.
            co_await m_sleep(backoff(attempt), token);
            token.throwIfCancelled();
            continue;
        }

        const int status = result->response.statusCode;
        if (status >= 200 && status <= 299) {
            // Also closes a circuit that opened while this request was in flight.
            m_consecutiveFailures = 0;
            m_circuitOpenUntil.reset();
            co_return std::move(*result);
        }
        // Other 4xx answers, and 1xx or 3xx, go back to the caller and leave the failure count
        // untouched.
        if (status != 429 && status < 500)
            co_return std::move(*result);

        recordFailure();
        if (!mayRetry)
            co_return std::move(*result);
        // A server Retry-After takes precedence over the computed back-off.
        const double delay = retryAfter(result->response).value_or(backoff(attempt));
        trelvoLog(m_logger, status == 429 ? TrelvoLogLevel::warning : TrelvoLogLevel::info,
            QStringLiteral("identity_throttle_server_backoff"),
            { { QStringLiteral("status"), QString::number(status) },
                { QStringLiteral("attempt"), QString::number(attempt) } });
        co_await m_sleep(delay, token);
        // Each retry needs a budget slot; without one, the last failed reply is returned
        // unchanged.
        if (!tryConsumeBudget())
            co_return std::move(*result);
        token.throwIfCancelled();
    }
}

bool IdentityThrottle::tryConsumeBudget()
{
    const TimePoint current = now();
    const TimePoint cutoff = current - std::chrono::seconds(60);
    // An entry exactly 60 s old still counts.
    while (!m_recentRequestTimes.empty() && m_recentRequestTimes.front() < cutoff)
        m_recentRequestTimes.pop_front();
    // Example: with a limit of 60 and 60 entries in the last minute, the 61st request is refused
    // and not recorded.
    if (static_cast<int>(m_recentRequestTimes.size()) >= m_options.maxRequestsPerMinute)
        return false;
    m_recentRequestTimes.push_back(current);
    return true;
}

void IdentityThrottle::recordFailure()
{
    ++m_consecutiveFailures;
    // Once the circuit is open, further failures only raise the count and do not push its deadline
    // back.
    if (m_consecutiveFailures < m_options.circuitBreakerThreshold || m_circuitOpenUntil)
        return;
    m_circuitOpenUntil = addSeconds(now(), m_options.circuitBreakerOpenDuration);
    trelvoLog(m_logger, TrelvoLogLevel::warning, QStringLiteral("identity_throttle_circuit_tripped"),
        { { QStringLiteral("failures"), QString::number(m_consecutiveFailures) } });
}

std::optional<double> IdentityThrottle::circuitOpenRemaining()
{
    if (!m_circuitOpenUntil)
        return std::nullopt;
    const double remaining = secondsBetween(now(), *m_circuitOpenUntil);
    if (remaining > 0)
        return remaining;
    // The open period is over: one more failure opens it again at once.
    m_circuitOpenUntil.reset();
    // A later success still resets the count to 0 in sendGuarded.
    m_consecutiveFailures = m_options.circuitBreakerThreshold - 1;
    return std::nullopt;
}

double IdentityThrottle::backoff(int attempt) const
{
    // Example: a base of 1 s at attempt 2 gives 4 s plus up to 2 s of jitter, capped at
    // maxBackoff.
    const double base = m_options.backoffBase * std::pow(2.0, attempt);
    const double jitter = QRandomGenerator::global()->generateDouble() * (base / 2);
    return std::min(m_options.maxBackoff, base + jitter);
}

std::optional<double> IdentityThrottle::retryAfter(const HttpResponse &response) const
{
    const auto header = response.header("Retry-After");
    if (!header)
        return std::nullopt;
    const QString text = quorvane::platform::TextTrim::trimWhiteSpace(QString::fromUtf8(*header));
    if (text.isEmpty())
        return std::nullopt;

    // A plain decimal number of seconds, nothing before or after it.
    static const QRegularExpression number(
        QStringLiteral("^[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?$"));
    if (number.match(text).hasMatch()) {
        // Locale-independent. Out of range means huge (clamped to the bound) or tiny (0).
        const QByteArray latin = text.toLatin1();
        // from_chars rejects a leading '+', so it is skipped; a leading '-' is parsed and later
        // clamped to 0.
        const char *first = latin.constData() + (latin.startsWith('+') ? 1 : 0);
        double seconds = 0;
        const auto [end, error] = std::from_chars(first, latin.constData() + latin.size(), seconds);
        (void)end;
        if (error == std::errc::result_out_of_range) {
            // Out of range with a negative exponent means underflow, so the result is 0 rather
            // than the cap.
            const bool tiny = latin.contains("e-") || latin.contains("E-");
            seconds = tiny || latin.startsWith('-') ? 0.0 : m_options.maxBackoff;
        }
        return std::min(m_options.maxBackoff, std::max(0.0, seconds));
    }
    // Anything else must be an HTTP date in GMT, parsed with the C locale so that day and month
    // names are English.
    QDateTime date = QLocale::c().toDateTime(text, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (!date.isValid())
        return std::nullopt;
    date.setTimeZone(QTimeZone::utc());
    // In milliseconds: a date far from 1970 (years 1 to 9999 all parse) does not fit the clock's
    // nanoseconds.
    const qint64 nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
    const double seconds = static_cast<double>(date.toMSecsSinceEpoch() - nowMs) / 1000.0;
    // A date in the past gives 0, and a date far ahead is capped at maxBackoff.
    return std::min(m_options.maxBackoff, std::max(0.0, seconds));
}

} // namespace trelvo

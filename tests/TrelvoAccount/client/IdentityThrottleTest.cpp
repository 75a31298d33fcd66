/*
 * Drives IdentityThrottle on a fake clock. It covers a budget of 30 admissions per rolling minute,
 * a circuit that opens for 300 s after five counted failures, retries with growing backoff for GET
 * only, Retry-After handling and cancellation. The Harness replaces sending and sleeping: each
 * send is counted and answered by a scripted function, and each sleep is recorded and moves the
 * clock without waiting. Local refusals come back as synthesized replies (429 or 503 with a JSON
 * body and Retry-After), not as exceptions.
 */
#include "TrelvoAccount/client/IdentityThrottle.h"
#include "TrelvoAccount/client/HttpTransportError.h"
#include "platform/fake/FakeTime.h"
#include "tests/support/RunTask.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QTimeZone>

using namespace trelvo;
using namespace std::chrono_literals;
using quorvane::platform::FakeTime;
using quorvane::test::runTask;

namespace {

const QUrl kUrl(QStringLiteral("https://id.test/api/app-sessions/refresh"));

// Every canned reply has the fixed URL and the body "{}"; only the status and headers vary.
SendResult reply(int status, QList<QPair<QByteArray, QByteArray>> headers = {})
{
    SendResult result;
    result.response.statusCode = status;
    result.response.url = kUrl;
    result.response.headers = std::move(headers);
    result.data = "{}";
    return result;
}

struct LogEntry {
    TrelvoLogLevel level;
    QString event;
    TrelvoLogFields fields;
};

/// A throttle on virtual time whose sleeps are recorded and move the clock, and whose sends are
/// answered by `answer(index)` (which may throw).
class Harness
{
public:
    // throttle is declared after time and logs, so both exist before the throttle's logger and
    // clock reference are bound.
    explicit Harness(IdentityThrottleOptions options = {})
        : throttle(options, logger(), time, recordingSleep())
    { }

    SendResult run(const char *method, CancellationToken token = {})
    {
        // runTask drives the coroutine to the end, returning its value or rethrowing its
        // exception.
        return runTask(throttle.run(kUrl, QString::fromLatin1(method), sendFunction(), token));
    }

    IdentityThrottle::Send sendFunction()
    {
        return [this] { return sendOnce(this); };
    }

    [[nodiscard]] bool logged(const QString &event) const
    {
        return std::any_of(logs.begin(), logs.end(), [&](const LogEntry &e) { return e.event == event; });
    }

    FakeTime time;
    std::function<SendResult(int index)> answer = [](int) { return reply(200); };
    int sends = 0;
    QList<double> sleeps;
    QList<LogEntry> logs;
    IdentityThrottle throttle;

private:
    static QCoro::Task<SendResult> sendOnce(Harness *self)
    {
        // The index counts sends from 0, so an answer can differ per attempt.
        const int index = self->sends++;
        co_return self->answer(index);
    }
    static QCoro::Task<void> sleepOnce(Harness *self, double seconds)
    {
        self->sleeps.append(seconds);
        // Fractional seconds become clock ticks, so a 2.5 s sleep moves the time forward by 2.5 s.
        self->time.advance(
            std::chrono::duration_cast<quorvane::platform::Duration>(std::chrono::duration<double>(seconds)));
        co_return;
    }
    TrelvoLogger logger()
    {
        return [this](TrelvoLogLevel level, const QString &event, const TrelvoLogFields &fields) {
            logs.append({ level, event, fields });
        };
    }
    IdentityThrottle::Sleep recordingSleep()
    {
        // The token is ignored here, so these recorded sleeps never end early through
        // cancellation.
        return [this](double seconds, CancellationToken) { return sleepOnce(this, seconds); };
    }
};

QByteArray retryAfterOf(const SendResult &result)
{
    return result.response.header("Retry-After").value_or(QByteArray());
}

} // namespace

// The 31st request is refused locally without a send and carries Retry-After 5. An admission still
// counts at exactly 60 s after it was made and drops out 1 ms later, letting one more request
// through.
TEST(IdentityThrottle, BudgetAdmitsThirtyPerRollingMinuteAndTheEdgeCounts)
{
    Harness h;
    const auto start = h.time.now();
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(h.run("POST").response.statusCode, 200);
    EXPECT_EQ(h.sends, 30);

    const SendResult refused = h.run("POST");
    EXPECT_EQ(refused.response.statusCode, 429);
    EXPECT_EQ(refused.data, QByteArray(R"({"error":"client_throttled","reason":"budget_exhausted"})"));
    EXPECT_EQ(retryAfterOf(refused), QByteArray("5"));
    EXPECT_EQ(refused.response.header("content-type"), QByteArray("application/json"));
    EXPECT_EQ(refused.response.url, kUrl);
    EXPECT_EQ(h.sends, 30);
    ASSERT_TRUE(h.logged(QStringLiteral("identity_throttle_budget_exhausted")));
    EXPECT_EQ(h.logs.last().fields, (TrelvoLogFields { { "limit_per_min", "30" } }));

    h.time.set(start + 60s);
    EXPECT_EQ(h.run("POST").response.statusCode, 429);
    h.time.set(start + 60s + 1ms);
    EXPECT_EQ(h.run("POST").response.statusCode, 200);
    EXPECT_EQ(h.sends, 31);
}

// A 500 counts as a failure. After five the circuit trips, and the refusal that follows uses no
// budget, since admissions stay at 5.
TEST(IdentityThrottle, FiveFailuresOpenTheCircuitWithoutUsingBudget)
{
    Harness h;
    h.answer = [](int) { return reply(500); };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(h.run("POST").response.statusCode, 500);
    EXPECT_TRUE(h.logged(QStringLiteral("identity_throttle_circuit_tripped")));
    EXPECT_EQ(h.logs.last().fields, (TrelvoLogFields { { "failures", "5" } }));
    EXPECT_TRUE(h.sleeps.isEmpty()); // POST is never retried
    EXPECT_FALSE(h.logged(QStringLiteral("identity_throttle_server_backoff")));

    const SendResult open = h.run("POST");
    EXPECT_EQ(open.response.statusCode, 503);
    EXPECT_EQ(open.data, QByteArray(R"({"error":"client_throttled","reason":"circuit_open"})"));
    EXPECT_EQ(retryAfterOf(open), QByteArray("300"));
    EXPECT_EQ(h.sends, 5);
    EXPECT_EQ(h.throttle.admissionsInWindow(), 5u);

    // The remainder is rounded up, with at least 1; the log field truncates.
    h.time.advance(298800ms);
    EXPECT_EQ(retryAfterOf(h.run("POST")), QByteArray("2"));
    EXPECT_EQ(h.logs.last().fields, (TrelvoLogFields { { "retry_after_s", "1" } }));
    h.time.advance(900ms);
    EXPECT_EQ(retryAfterOf(h.run("POST")), QByteArray("1"));
    EXPECT_EQ(h.sends, 5);
}

TEST(IdentityThrottle, AfterTheOpenPeriodOneStrikeReopensAndSuccessResets)
{
    // Once the 300 s have passed, the first request decides the state. One failure reopens the
    // circuit at once with a full 300 s, and one success resets the failure count to zero.
    for (const bool succeed : { false, true }) {
        Harness h;
        h.answer = [](int) { return reply(503); };
        for (int i = 0; i < 5; ++i)
            (void)h.run("POST");
        h.time.advance(300s);
        h.answer = [succeed](int) { return reply(succeed ? 200 : 503); };
        EXPECT_EQ(h.run("POST").response.statusCode, succeed ? 200 : 503);
        EXPECT_EQ(h.sends, 6);
        if (succeed) {
            EXPECT_EQ(h.throttle.consecutiveFailures(), 0);
            EXPECT_EQ(h.run("POST").response.statusCode, 200);
        } else {
            const SendResult next = h.run("POST");
            EXPECT_EQ(next.response.statusCode, 503);
            EXPECT_EQ(retryAfterOf(next), QByteArray("300"));
            EXPECT_EQ(h.sends, 6);
        }
    }
}

TEST(IdentityThrottle, OtherStatusesNeitherCountNorReset)
{
    Harness h;
    // The statuses 500, 429, 502 and 503 count, giving 4. 404 and 301 neither count nor reset;
    // otherwise the total would be lower. A 204 success then resets the count.
    const QList<int> statuses = { 500, 429, 404, 502, 503, 301 };
    h.answer = [&](int i) { return reply(statuses.at(i)); };
    for (int i = 0; i < statuses.size(); ++i)
        (void)h.run("POST");
    EXPECT_EQ(h.throttle.consecutiveFailures(), 4);
    h.answer = [](int) { return reply(204); };
    (void)h.run("POST");
    EXPECT_EQ(h.throttle.consecutiveFailures(), 0);
}

TEST(IdentityThrottle, GetRetriesWithGrowingBackoff)
{
    Harness h;
    // Three 503 replies, then a 200. The lowercase "get" is still retried. Sleeps double from 1 s
    // with up to 50% added, each retry is a new admission (4 in all), and the final success clears
    // the failures.
    h.answer = [](int i) { return reply(i < 3 ? 503 : 200); };
    EXPECT_EQ(h.run("get").response.statusCode, 200);
    EXPECT_EQ(h.sends, 4);
    ASSERT_EQ(h.sleeps.size(), 3);
    const double low[] = { 1, 2, 4 };
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(h.sleeps[i], low[i]);
        EXPECT_LE(h.sleeps[i], low[i] * 1.5);
    }
    int backoffLogs = 0;
    for (const auto &entry : h.logs) {
        if (entry.event != QLatin1String("identity_throttle_server_backoff"))
            continue;
        EXPECT_EQ(entry.level, TrelvoLogLevel::info);
        // Backoff attempts are numbered from 0 in the log, one entry per retry.
        EXPECT_EQ(entry.fields, (TrelvoLogFields { { "status", "503" }, { "attempt", QString::number(backoffLogs) } }));
        ++backoffLogs;
    }
    EXPECT_EQ(backoffLogs, 3);
    EXPECT_EQ(h.throttle.admissionsInWindow(), 4u);
    EXPECT_EQ(h.throttle.consecutiveFailures(), 0);
}

TEST(IdentityThrottle, RetryAfterSetsTheDelay)
{
    FakeTime clockOnly;
    const auto httpDate = [&](int secondsAhead) {
        const QDateTime when = QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(clockOnly.now().time_since_epoch()).count()
                + secondsAhead * 1000,
            QTimeZone::utc());
        // The C locale keeps day and month names in English, as HTTP dates need, whatever the
        // system locale.
        return QLocale::c().toString(when, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toLatin1();
    };
    // Seconds, with surrounding spaces or a fraction, are used as given. Values are capped at 300
    // s, and negative values or past dates give 0. Anything unparseable falls back to the first
    // backoff step of 1 to 1.5 s.
    const struct {
        QByteArray header;
        double low;
        double high;
    } cases[] = {
        { "7", 7, 7 },
        { " 7 ", 7, 7 },
        { "2.5", 2.5, 2.5 },
        { "900", 300, 300 },
        { "1e999", 300, 300 },
        { "-5", 0, 0 },
        { httpDate(10), 10, 10 },
        { httpDate(-10), 0, 0 },
        // Dates far from now: the delay is computed without overflowing the clock's resolution.
        { "Mon, 01 Jan 0001 00:00:00 GMT", 0, 0 },
        { "Fri, 31 Dec 9999 23:59:59 GMT", 300, 300 },
        { "garbage", 1, 1.5 },
        { "7s", 1, 1.5 },
        { "inf", 1, 1.5 },
        { "0x10", 1, 1.5 },
        { "", 1, 1.5 },
    };
    for (const auto &c : cases) {
        Harness h;
        h.time.set(clockOnly.now());
        h.answer = [&](int i) { return i == 0 ? reply(429, { { "Retry-After", c.header } }) : reply(200); };
        EXPECT_EQ(h.run("GET").response.statusCode, 200);
        ASSERT_EQ(h.sleeps.size(), 1) << c.header.constData();
        EXPECT_GE(h.sleeps[0], c.low) << c.header.constData();
        EXPECT_LE(h.sleeps[0], c.high) << c.header.constData();
        // A 429 reply is logged at warning level before the retry.
        EXPECT_EQ(h.logs.first().level, TrelvoLogLevel::warning);
    }
}

TEST(IdentityThrottle, RetryWithoutBudgetReturnsTheFailedReply)
{
    IdentityThrottleOptions options;
    // With a budget of one, the retry after the sleep is not admitted. The throttle then returns
    // the server's own 503 rather than a local refusal.
    options.maxRequestsPerMinute = 1;
    Harness h(options);
    h.answer = [](int) { return reply(503); };
    const SendResult result = h.run("GET");
    EXPECT_EQ(result.response.statusCode, 503);
    EXPECT_FALSE(result.response.header("Retry-After").has_value()); // the server's reply, not a local one
    EXPECT_EQ(h.sends, 1);
    EXPECT_EQ(h.sleeps.size(), 1);
}

TEST(IdentityThrottle, ThrownErrorsRetryWithoutBudgetAndCount)
{
    Harness h;
    // Each send throws with its index as the code, so the rethrown code 3 proves the last error
    // wins. A GET makes four attempts; only the first takes budget, yet every throw counts as a
    // failure.
    h.answer = [](int i) -> SendResult {
        throw HttpTransportError(QStringLiteral("QNetworkReply"), i, true, QStringLiteral("down"));
    };
    try {
        (void)h.run("GET");
        FAIL() << "expected the transport error";
    } catch (const HttpTransportError &error) {
        EXPECT_EQ(error.code(), 3); // the last one
    }
    EXPECT_EQ(h.sends, 4);
    EXPECT_EQ(h.sleeps.size(), 3);
    EXPECT_EQ(h.throttle.admissionsInWindow(), 1u);
    EXPECT_EQ(h.throttle.consecutiveFailures(), 4);
    EXPECT_FALSE(h.logged(QStringLiteral("identity_throttle_server_backoff")));

    // A POST is sent once and rethrows at once.
    Harness post;
    post.answer = h.answer;
    EXPECT_THROW((void)post.run("POST"), HttpTransportError);
    EXPECT_EQ(post.sends, 1);
    EXPECT_TRUE(post.sleeps.isEmpty());
}

TEST(IdentityThrottle, CancellationBeforeSendingKeepsTheSlotAndStopsRetries)
{
    Harness h;
    CancellationToken cancelled;
    // A token already cancelled stops the run before any send, but the admission has already been
    // taken by then.
    cancelled.cancel();
    EXPECT_THROW((void)h.run("GET", cancelled), CancelledError);
    EXPECT_EQ(h.sends, 0);
    EXPECT_EQ(h.throttle.admissionsInWindow(), 1u);

    // Cancelling during a real (scheduler) back-off ends the run without another send.
    FakeTime time;
    int sends = 0;
    // schedulerSleep waits on the fake clock's scheduler, so the task runs up to its first backoff
    // and then suspends until runDue. The send count is therefore 1 before the cancel.
    IdentityThrottle throttle({}, {}, time, IdentityThrottle::schedulerSleep(time));
    CancellationToken token;
    auto send = [&sends]() -> QCoro::Task<SendResult> {
        ++sends;
        co_return reply(503);
    };
    auto task = throttle.run(kUrl, QStringLiteral("GET"), send, token);
    EXPECT_EQ(sends, 1);
    token.cancel();
    time.runDue();
    EXPECT_THROW((void)runTask(std::move(task)), CancelledError);
    time.advance(10s);
    EXPECT_EQ(sends, 1);
}

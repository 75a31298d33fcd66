/*
 * Tests TokenRefresher, which lets concurrent refreshes of a refresh token share one run of the
 * supplied Perform function. ScriptedRefresh stands in for the network call: it counts calls and
 * waits one second of FakeTime. Each test starts its refreshes, advances the clock, then collects
 * the tasks with runTask. The tests cover shared results and failures, the rotation hook,
 * cancelling a single waiter, and reuse of a consumed token's last result.
 */
#include "TrelvoAccount/client/TokenRefresher.h"
#include "platform/fake/FakeTime.h"
#include "tests/support/RunTask.h"

#include <gtest/gtest.h>

using namespace trelvo;
using namespace std::chrono_literals;
using quorvane::platform::FakeTime;
using quorvane::test::runTask;
using quorvane::test::waitUntil;

namespace {

// Builds a successful reply that carries only the given tas.
TasResponse session(const QString &tas)
{
    TasResponse reply;
    reply.ok = true;
    reply.tas = tas;
    return reply;
}

/// A refresh that takes one second of virtual time, then answers `reply` or throws `failure`.
struct ScriptedRefresh {
    FakeTime time;
    int calls = 0;
    std::optional<TrelvoError> failure;
    QString nextTas = QStringLiteral("tas_new");

    TokenRefresher::Perform perform()
    {
        return [this] { return run(this); };
    }

private:
    // The coroutine is a static function that takes the object pointer, so the pointer lives in
    // the coroutine frame. A capturing lambda coroutine would instead read its captures from the
    // lambda object, which can already be gone when the coroutine resumes after the sleep.
    static QCoro::Task<RefreshOutcome> run(ScriptedRefresh *self)
    {
        ++self->calls;
        co_await quorvane::platform::sleepFor(self->time, 1s);
        if (self->failure)
            throw *self->failure;
        co_return RefreshOutcome { session(self->nextTas), std::nullopt };
    }
};

} // namespace

TEST(TokenRefresher, WaitersShareOneRefreshAndTheHookRunsFirst)
{
    ScriptedRefresh script;
    TokenRefresher refresher;
    QStringList events;
    const auto onRotated = [&](const QString &used, const TasResponse &reply) {
        events.append(QStringLiteral("rotated ") + used + QLatin1Char(' ') + reply.tas);
    };
    auto first = refresher.refresh(QStringLiteral("rt_0"), script.perform(), onRotated);
    // Whoever arrives while a refresh runs gets its outcome, whatever token it holds.
    auto second = refresher.refresh(QStringLiteral("rt_other"), script.perform(), onRotated);
    EXPECT_TRUE(refresher.isRefreshing());
    // Both tasks wait on the same one-second sleep, so advancing the clock once lets the single
    // refresh finish for both of them.
    script.time.advance(1s);
    EXPECT_EQ(runTask(std::move(first)).tas, QStringLiteral("tas_new"));
    EXPECT_EQ(runTask(std::move(second)).tas, QStringLiteral("tas_new"));
    EXPECT_EQ(script.calls, 1);
    // The hook ran once, with the token of the caller that started the refresh (rt_0), not
    // rt_other.
    EXPECT_EQ(events, QStringList { QStringLiteral("rotated rt_0 tas_new") });
    EXPECT_FALSE(refresher.isRefreshing());

    // A consumed token answers from memory, as often as asked, without a request.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(runTask(refresher.refresh(QStringLiteral("rt_0"), script.perform(), onRotated)).tas,
            QStringLiteral("tas_new"));
    EXPECT_EQ(script.calls, 1);
    EXPECT_EQ(refresher.lastResult()->tas, QStringLiteral("tas_new"));
}

TEST(TokenRefresher, AFailureIsSharedAndLeavesTheTokenUnconsumed)
{
    ScriptedRefresh script;
    script.failure = TrelvoError::serverError(503, QStringLiteral("down"));
    TokenRefresher refresher;
    auto first = refresher.refresh(QStringLiteral("rt_0"), script.perform());
    auto second = refresher.refresh(QStringLiteral("rt_0"), script.perform());
    script.time.advance(1s);
    EXPECT_THROW((void)runTask(std::move(first)), TrelvoError);
    EXPECT_THROW((void)runTask(std::move(second)), TrelvoError);
    // Both waiters got the same failure from a single call. The failure did not mark rt_0 as used,
    // so the retry below runs Perform again, bringing the count to two.
    EXPECT_EQ(script.calls, 1);

    script.failure.reset();
    auto retry = refresher.refresh(QStringLiteral("rt_0"), script.perform());
    script.time.advance(1s);
    EXPECT_EQ(runTask(std::move(retry)).tas, QStringLiteral("tas_new"));
    EXPECT_EQ(script.calls, 2);
}

TEST(TokenRefresher, ACancelledWaiterLeavesTheRefreshAndTheOthers)
{
    ScriptedRefresh script;
    TokenRefresher refresher;
    CancellationToken leaving;
    auto quitter = refresher.refresh(QStringLiteral("rt_0"), script.perform(), {}, leaving);
    auto stayer = refresher.refresh(QStringLiteral("rt_0"), script.perform());
    // The cancel happens before the clock moves: the quitter throws CancelledError, while the
    // refresh stays in progress for the stayer.
    leaving.cancel();
    EXPECT_THROW((void)runTask(std::move(quitter)), CancelledError);
    EXPECT_TRUE(refresher.isRefreshing());
    script.time.advance(1s);
    EXPECT_EQ(runTask(std::move(stayer)).tas, QStringLiteral("tas_new"));
    EXPECT_EQ(script.calls, 1);
}

TEST(TokenRefresher, AnErrorAfterASecuredReplyStillConsumesTheToken)
{
    TokenRefresher refresher;
    int calls = 0;
    int rotations = 0;
    TokenRefresher::Perform perform = [&calls]() -> QCoro::Task<RefreshOutcome> {
        ++calls;
        // The outcome carries both a reply and an error. The caller gets the error, yet the reply
        // was secured, so the hook runs and rt_0 counts as consumed. The second refresh therefore
        // returns tas_kept without calling perform.
        co_return RefreshOutcome { session(QStringLiteral("tas_kept")),
            TrelvoError::requiresUpgrade(QStringLiteral("3")) };
    };
    const auto onRotated = [&](const QString &, const TasResponse &) { ++rotations; };
    EXPECT_THROW((void)runTask(refresher.refresh(QStringLiteral("rt_0"), perform, onRotated)), TrelvoError);
    EXPECT_EQ(rotations, 1);
    EXPECT_EQ(runTask(refresher.refresh(QStringLiteral("rt_0"), perform, onRotated)).tas, QStringLiteral("tas_kept"));
    EXPECT_EQ(calls, 1);
}

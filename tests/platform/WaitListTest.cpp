// The waits are detached, as the app's are: a frame is freed as soon as its coroutine ends, so a
// second resumption of the same wait would run on freed memory (and the sanitizer suite sees it).
#include "platform/WaitList.h"

#include "tests/support/RunTask.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <vector>

using quorvane::platform::WaitList;
using quorvane::test::waitUntil;

namespace {

/// What one coroutine saw: the result of each of its waits, in order.
struct Waiter {
    std::vector<bool> results;
};

/// Waits `times` times in a row, each wait starting as soon as the one before was resumed.
QCoro::Task<> waitRepeatedly(WaitList &list, Waiter &waiter, int times)
{
    for (int i = 0; i < times; ++i) {
        const bool woken = co_await list.wait();
        waiter.results.push_back(woken);
        if (!woken)
            co_return;
    }
}

/// Runs what the event loop holds now, and the turns those queue, a few times over.
void runPendingTurns()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

TEST(WaitList, WakesEveryWaiterOnceOnALaterTurnHoweverOftenItIsWoken)
{
    WaitList list;
    Waiter first;
    Waiter second;
    (void)waitRepeatedly(list, first, 1);
    (void)waitRepeatedly(list, second, 1);
    EXPECT_EQ(list.waiting(), 2);

    // Announced twice before anything ran: the waker's own stack is never re-entered, and each
    // waiter ends once.
    list.wakeAll();
    list.wakeAll();
    EXPECT_TRUE(first.results.empty());
    EXPECT_EQ(list.waiting(), 0);
    ASSERT_TRUE(waitUntil([&]() { return !first.results.empty() && !second.results.empty(); }));
    runPendingTurns();
    EXPECT_EQ(first.results, std::vector<bool> { true });
    EXPECT_EQ(second.results, std::vector<bool> { true });
}

TEST(WaitList, AWaiterThatWaitsAgainWaitsForTheNextWake)
{
    WaitList list;
    Waiter waiter;
    (void)waitRepeatedly(list, waiter, 3);

    // The second call finds nobody waiting: the waiter waits again only once it has run.
    list.wakeAll();
    list.wakeAll();
    ASSERT_TRUE(waitUntil([&]() { return waiter.results.size() == 1; }));
    runPendingTurns();
    EXPECT_EQ(waiter.results.size(), 1u);
    EXPECT_EQ(list.waiting(), 1);

    list.wakeAll();
    ASSERT_TRUE(waitUntil([&]() { return waiter.results.size() == 2; }));
    list.wakeAll();
    ASSERT_TRUE(waitUntil([&]() { return waiter.results.size() == 3; }));
    EXPECT_EQ(waiter.results, (std::vector<bool> { true, true, true }));
    EXPECT_EQ(list.waiting(), 0);
}

TEST(WaitList, DestroyingTheListLetsItsWaitersEndOnALaterTurn)
{
    struct Row {
        const char *name;
        bool wokenFirst;
    };
    for (const Row row : { Row { "waiting", false }, Row { "woken, not yet resumed", true } }) {
        auto list = std::make_unique<WaitList>();
        Waiter waiter;
        (void)waitRepeatedly(*list, waiter, 2);
        if (row.wokenFirst)
            list->wakeAll();
        list.reset();
        EXPECT_TRUE(waiter.results.empty()) << row.name;
        // The owner is gone by the time the waiter runs: it learns so and ends.
        ASSERT_TRUE(waitUntil([&]() { return !waiter.results.empty(); })) << row.name;
        runPendingTurns();
        EXPECT_EQ(waiter.results, std::vector<bool> { false }) << row.name;
    }
}

} // namespace

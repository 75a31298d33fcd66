/*
 * Checks that a SerialQueue runs its items one at a time in the order queued, and that flush and
 * destruction wait for every queued item.
 */
#include "platform/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using quorvane::platform::SerialQueue;

TEST(SerialQueue, RunsItemsInOrderAndFlushWaitsForThem)
{
    SerialQueue queue(QStringLiteral("test.order"));
    std::vector<int> seen;
    for (int i = 0; i < 100; ++i)
        queue.async([&seen, i]() { seen.push_back(i); });
    queue.flush();
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(seen[i], i);
}

TEST(SerialQueue, SyncFromOwnThreadRunsInlineAndShutdownDrains)
{
    std::atomic<int> count = 0;
    {
        SerialQueue queue(QStringLiteral("test.drain"));
        // An item calling sync on its own queue runs the inner work at once; the total of 51 shows
        // it ran.
        queue.async([&]() { queue.sync([&]() { ++count; }); });
        for (int i = 0; i < 50; ++i)
            queue.async([&]() { ++count; });
    }
    EXPECT_EQ(count.load(), 51);
}

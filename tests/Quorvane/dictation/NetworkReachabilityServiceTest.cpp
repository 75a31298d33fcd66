#include "Quorvane/dictation/NetworkReachabilityService.h"
#include "platform/fake/FakePathMonitor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <thread>

using namespace quorvane;

TEST(NetworkReachabilityService, OnlineUntilTheFirstUpdateThenFollowsThePathOnTheMainThread)
{
    auto monitor = std::make_unique<platform::FakePathMonitor>();
    auto *path = monitor.get();
    NetworkReachabilityService service(std::move(monitor));
    EXPECT_EQ(path->starts(), 1);
    EXPECT_TRUE(service.isOnline());

    // Updates come from the monitor's own thread and are applied later, on the main thread, in order.
    std::thread([path]() {
        path->update(false);
        path->update(true);
        path->update(false);
    }).join();
    EXPECT_TRUE(service.isOnline());
    QCoreApplication::processEvents();
    EXPECT_FALSE(service.isOnline());

    path->update(true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(service.isOnline());
}

TEST(NetworkReachabilityService, UpdateQueuedBeforeTheServiceIsGoneIsDropped)
{
    {
        auto monitor = std::make_unique<platform::FakePathMonitor>();
        auto *path = monitor.get();
        NetworkReachabilityService service(std::move(monitor));
        path->update(false);
    }
    QCoreApplication::processEvents(); // the queued write must not touch the destroyed service
    SUCCEED();
}

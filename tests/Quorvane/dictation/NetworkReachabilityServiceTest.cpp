#include "Quorvane/dictation/NetworkReachabilityService.h"
#include "platform/fake/FakePathMonitor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <cstring>
#include <new>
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

// An update from the monitor's thread is applied later on the main thread; when the service is
// gone by then, the update must be dropped, not written into the freed object. The service lives
// in storage the test owns and fills with a marker after destroying it, so a late write shows.
TEST(NetworkReachabilityService, UpdateQueuedBeforeTheServiceIsGoneIsDropped)
{
    alignas(NetworkReachabilityService) unsigned char storage[sizeof(NetworkReachabilityService)];
    auto monitor = std::make_unique<platform::FakePathMonitor>();
    auto *path = monitor.get();
    auto *service = new (storage) NetworkReachabilityService(std::move(monitor));
    path->update(false);
    service->~NetworkReachabilityService();
    std::memset(storage, 0xA5, sizeof storage);

    QCoreApplication::processEvents();
    const bool untouched
        = std::all_of(std::begin(storage), std::end(storage), [](unsigned char byte) { return byte == 0xA5; });
    EXPECT_TRUE(untouched) << "a queued update wrote into the destroyed service";
}

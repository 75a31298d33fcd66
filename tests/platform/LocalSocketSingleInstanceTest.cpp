#include "platform/linux/LocalSocketSingleInstance.h"
#include "platform/linux/InstanceLock.h"
#include "tests/support/IdleSenders.h"
#include "tests/support/RunTask.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>

#include <algorithm>
#include <future>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace quorvane::platform;
using namespace std::chrono_literals;
using quorvane::test::closedByServer;
using quorvane::test::connectIdle;
using quorvane::test::waitUntil;

namespace {

class LocalSocketSingleInstanceTest : public quorvane::test::TempDirTest
{
protected:
    std::unique_ptr<LocalSocketSingleInstance> startPrimary()
    {
        auto lock = InstanceLock::tryAcquire(LocalSocketSingleInstance::lockPath(path()));
        EXPECT_TRUE(lock);
        auto instance = std::make_unique<LocalSocketSingleInstance>(std::move(lock), path());
        EXPECT_TRUE(instance->listen()) << qPrintable(instance->errorString());
        return instance;
    }

    // The sender blocks until answered, so it runs beside the event loop that answers it.
    LocalSocketSingleInstance::ForwardResult forward(
        const InstanceRequest &request, std::chrono::milliseconds timeout = 5s)
    {
        auto result = std::async(std::launch::async, [&]() {
            return LocalSocketSingleInstance::forward(LocalSocketSingleInstance::socketPath(path()), request, timeout);
        });
        EXPECT_TRUE(waitUntil([&]() { return result.wait_for(0s) == std::future_status::ready; }, timeout + 5s));
        return result.get();
    }
};

} // namespace

TEST_F(LocalSocketSingleInstanceTest, ASecondStartHandsOverItsUrlReopenAndToken)
{
    auto primary = startPrimary();
    QSignalSpy received(primary.get(), &SingleInstance::requestReceived);

    InstanceRequest request;
    request.urls = { QUrl(QStringLiteral("quorvane://auth/callback?code=c0de&state=5tate")) };
    request.reopen = true;
    request.activationToken = QStringLiteral("startup-token-1");
    const auto result = forward(request);
    EXPECT_TRUE(result.delivered) << qPrintable(result.error);
    ASSERT_TRUE(waitUntil([&]() { return received.size() == 1; }));
    EXPECT_EQ(received.first().first().value<InstanceRequest>(), request);
    EXPECT_FALSE(primary->isAnotherInstanceRunning());
}

TEST_F(LocalSocketSingleInstanceTest, MalformedOrStalledSendersAreDroppedUnanswered)
{
    auto primary = startPrimary();
    QSignalSpy received(primary.get(), &SingleInstance::requestReceived);

    QLocalSocket garbage;
    garbage.connectToServer(LocalSocketSingleInstance::socketPath(path()));
    ASSERT_TRUE(waitUntil([&]() { return garbage.state() == QLocalSocket::ConnectedState; }));
    garbage.write("quorvane-instance/1\nrun something\nend\n");
    garbage.flush();
    ASSERT_TRUE(waitUntil([&]() { return garbage.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_TRUE(garbage.readAll().isEmpty());

    QLocalSocket stalled;
    stalled.connectToServer(LocalSocketSingleInstance::socketPath(path()));
    ASSERT_TRUE(waitUntil([&]() { return stalled.state() == QLocalSocket::ConnectedState; }));
    stalled.write("quorvane-instance/1\nreopen\n");
    stalled.flush();
    EXPECT_TRUE(waitUntil([&]() { return stalled.state() == QLocalSocket::UnconnectedState; }, 10s));
    EXPECT_EQ(received.size(), 0);

    // The server still serves well-formed senders afterwards.
    InstanceRequest reopen;
    reopen.reopen = true;
    EXPECT_TRUE(forward(reopen).delivered);
    EXPECT_TRUE(waitUntil([&]() { return received.size() == 1; }));
}

TEST_F(LocalSocketSingleInstanceTest, SocketFileLeftByAKilledCopyDoesNotBlockTheNextOne)
{
    // A killed copy leaves its socket file; its lock went with the process.
    QFile stale(LocalSocketSingleInstance::socketPath(path()));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();

    auto primary = startPrimary();
    InstanceRequest reopen;
    reopen.reopen = true;
    EXPECT_TRUE(forward(reopen).delivered);
}

TEST_F(LocalSocketSingleInstanceTest, NoRunningCopyMeansTheForwardFailsWithinItsTimeout)
{
    InstanceRequest reopen;
    reopen.reopen = true;
    const auto result = forward(reopen, 300ms);
    EXPECT_FALSE(result.delivered);
    EXPECT_FALSE(result.error.isEmpty());
}

TEST_F(LocalSocketSingleInstanceTest, OnlyACopyWithoutTheLockSeesAnotherOneRunning)
{
    const QString lockPath = LocalSocketSingleInstance::lockPath(path());
    auto held = InstanceLock::tryAcquire(lockPath);
    ASSERT_TRUE(held);
    EXPECT_FALSE(InstanceLock::tryAcquire(lockPath));
    EXPECT_TRUE(InstanceLock::isHeld(lockPath));

    LocalSocketSingleInstance withLock(std::move(held), path());
    LocalSocketSingleInstance withoutLock(std::nullopt, path());
    EXPECT_FALSE(withLock.isAnotherInstanceRunning());
    EXPECT_TRUE(withoutLock.isAnotherInstanceRunning());
}

TEST_F(LocalSocketSingleInstanceTest, AFloodBeyondTheCapIsTurnedAwayAtOnceAndAHandOverFollows)
{
    auto primary = startPrimary();
    const int cap = LocalSocketSingleInstance::maxConnections;
    std::vector<int> flood;
    for (int i = 0; i < cap + 100; ++i) {
        flood.push_back(connectIdle(LocalSocketSingleInstance::socketPath(path())));
        ASSERT_GE(flood.back(), 0);
    }
    const auto turnedAway = [&]() { return std::count_if(flood.begin(), flood.end(), closedByServer); };
    EXPECT_TRUE(waitUntil([&]() { return turnedAway() == 100; })) << turnedAway();
    EXPECT_EQ(primary->connectionCount(), cap);

    for (const int fd : flood)
        ::close(fd);
    ASSERT_TRUE(waitUntil([&]() { return primary->connectionCount() == 0; }));
    QSignalSpy received(primary.get(), &SingleInstance::requestReceived);
    InstanceRequest reopen;
    reopen.reopen = true;
    EXPECT_TRUE(forward(reopen).delivered);
    EXPECT_TRUE(waitUntil([&]() { return received.size() == 1; }));
}

TEST_F(LocalSocketSingleInstanceTest, RunningOutOfDescriptorsNeverStopsTheServer)
{
    auto primary = startPrimary();
    const int sender = connectIdle(LocalSocketSingleInstance::socketPath(path()));
    ASSERT_GE(sender, 0);

    // This process gets a low limit and uses up every descriptor under it.
    struct rlimit saved {
    };
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    int highest = 0;
    for (const QString &entry : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System))
        highest = std::max(highest, entry.toInt());
    struct rlimit low = saved;
    low.rlim_cur = rlim_t(highest + 16);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0; fd = ::dup(filler.front()))
        filler.push_back(fd);
    const bool refused = waitUntil([&]() { return closedByServer(sender); });
    for (const int fd : filler)
        ::close(fd);
    ::close(sender);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_TRUE(refused) << "the sender that came while no descriptor was left waits for nothing";
    QSignalSpy received(primary.get(), &SingleInstance::requestReceived);
    InstanceRequest reopen;
    reopen.reopen = true;
    EXPECT_TRUE(forward(reopen).delivered);
    EXPECT_TRUE(waitUntil([&]() { return received.size() == 1; }));
}

TEST_F(LocalSocketSingleInstanceTest, ACopyThatEndsLeavesTheSocketOfTheCopyThatReplacedIt)
{
    // A relaunch that gave up waiting for the old copy listens in its place; the old copy then ends.
    auto old = startPrimary();
    LocalSocketSingleInstance relaunched(std::nullopt, path());
    ASSERT_TRUE(relaunched.listen()) << qPrintable(relaunched.errorString());
    old.reset();

    QSignalSpy received(&relaunched, &SingleInstance::requestReceived);
    InstanceRequest reopen;
    reopen.reopen = true;
    EXPECT_TRUE(forward(reopen).delivered);
    EXPECT_TRUE(waitUntil([&]() { return received.size() == 1; }));
}

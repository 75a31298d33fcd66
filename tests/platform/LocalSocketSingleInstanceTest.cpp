#include "platform/linux/LocalSocketSingleInstance.h"
#include "platform/linux/InstanceLock.h"
#include "tests/support/RunTask.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>

#include <future>

using namespace quorvane::platform;
using namespace std::chrono_literals;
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

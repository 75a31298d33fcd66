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
#include <atomic>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

using namespace quorvane::platform;
using namespace std::chrono_literals;
using quorvane::test::closedByServer;
using quorvane::test::connectIdle;
using quorvane::test::turnedAwayBusy;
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
    const auto turnedAway = [&]() { return std::count_if(flood.begin(), flood.end(), turnedAwayBusy); };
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
    const bool refused = waitUntil([&]() { return turnedAwayBusy(sender); });
    for (const int fd : filler)
        ::close(fd);
    ::close(sender);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_TRUE(refused) << "the sender that came while no descriptor was left waits for nothing, and may come back";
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

// Any program of the user can hold every slot with connections that say nothing. They are cut
// after a second, and a start turned away meanwhile waits its turn: a sign-in's callback is not
// lost.
TEST_F(LocalSocketSingleInstanceTest, IdleSendersHoldingEverySlotAreCutAndAStartWaitsItsTurn)
{
    auto primary = startPrimary();
    QSignalSpy received(primary.get(), &SingleInstance::requestReceived);
    std::vector<int> idle;
    for (int i = 0; i < LocalSocketSingleInstance::maxConnections; ++i) {
        idle.push_back(connectIdle(LocalSocketSingleInstance::socketPath(path())));
        ASSERT_GE(idle.back(), 0);
    }
    ASSERT_TRUE(waitUntil([&]() { return primary->connectionCount() == LocalSocketSingleInstance::maxConnections; }));

    InstanceRequest callback;
    callback.urls = { QUrl(QStringLiteral("quorvane://auth/callback?code=c0de&state=5tate")) };
    const auto result = forward(callback);
    EXPECT_TRUE(result.delivered) << qPrintable(result.error);
    ASSERT_TRUE(waitUntil([&]() { return received.size() == 1; }));
    EXPECT_EQ(received.first().first().value<InstanceRequest>(), callback);
    for (const int fd : idle) {
        EXPECT_TRUE(closedByServer(fd)) << "an idle sender is cut without an answer";
        ::close(fd);
    }
}

namespace {

/// A stand-in for the running copy, on its own thread: each connection in turn is answered with
/// the next of `answers` ("busy" without reading; otherwise after reading the whole message, and
/// an empty answer closes without one), the last answer for every further connection. `silent`
/// keeps a connection open unanswered instead.
class ScriptedCopy
{
public:
    static constexpr const char *silent = "<silent>";

    ScriptedCopy(const QString &socketPath, QList<QByteArray> answers)
        : m_answers(std::move(answers))
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(socketPath);
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_listener, 64), 0);
        m_thread = std::thread([this]() { run(); });
    }
    ~ScriptedCopy()
    {
        m_stop = true;
        m_thread.join();
        for (const int fd : m_held)
            ::close(fd);
        ::close(m_listener);
    }

    /// Connections taken, and the whole messages read.
    std::atomic<int> connections { 0 };
    std::atomic<int> messages { 0 };

private:
    void run()
    {
        while (!m_stop) {
            pollfd waiting { m_listener, POLLIN, 0 };
            if (::poll(&waiting, 1, 20) != 1)
                continue;
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            const QByteArray answer = m_answers.value(std::min<qsizetype>(connections++, m_answers.size() - 1));
            if (answer != "busy\n") {
                QByteArray message;
                char chunk[256];
                while (!InstanceRequest::isComplete(message)) {
                    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                    if (n <= 0)
                        break;
                    message.append(chunk, n);
                }
                if (InstanceRequest::isComplete(message))
                    ++messages;
            }
            if (answer == silent) {
                m_held.push_back(fd);
                continue;
            }
            (void)::send(fd, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL);
            ::close(fd);
        }
    }

    QList<QByteArray> m_answers;
    int m_listener = -1;
    std::vector<int> m_held;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

} // namespace

// A start tries again only while the running copy cannot have read its message: once the whole
// message went out unanswered, the copy may still act on it, and a link must not be handled twice.
TEST_F(LocalSocketSingleInstanceTest, AStartTriesAgainAfterBusyButNeverResendsAWholeMessage)
{
    InstanceRequest callback;
    callback.urls = { QUrl(QStringLiteral("quorvane://auth/callback?code=c0de&state=5tate")) };
    const struct Case {
        const char *name;
        QList<QByteArray> answers;
        bool delivered;
        int connections;
        int messages;
    } cases[] = {
        { "busy twice, then served", { "busy\n", "busy\n", "ok\n" }, true, 3, 1 },
        { "closed after the whole message", { "" }, false, 1, 1 },
        { "silent after the whole message", { ScriptedCopy::silent }, false, 1, 1 },
        { "an answer that is no answer", { "what\n" }, false, 1, 1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(LocalSocketSingleInstance::socketPath(path()));
        ScriptedCopy copy(LocalSocketSingleInstance::socketPath(path()), c.answers);
        const auto result = forward(callback, 1s);
        EXPECT_EQ(result.delivered, c.delivered) << qPrintable(result.error);
        EXPECT_EQ(copy.connections, c.connections);
        EXPECT_EQ(copy.messages, c.messages);
    }
}

// A listening socket that breaks (accept fails for good) is replaced, and starts reach the new one.
TEST_F(LocalSocketSingleInstanceTest, AListeningSocketThatFailsIsReplacedByANewOne)
{
    auto primary = startPrimary();
    // This process's descriptor of the listening socket: the one bound to the socket's path.
    QByteArray inode;
    QFile table(QStringLiteral("/proc/net/unix"));
    ASSERT_TRUE(table.open(QIODevice::ReadOnly));
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() == 8 && fields[7] == QFile::encodeName(LocalSocketSingleInstance::socketPath(path())))
            inode = fields[6];
    }
    ASSERT_FALSE(inode.isEmpty());
    int listener = -1;
    for (const QString &entry : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System)) {
        char target[64] = {};
        const QByteArray link = QFile::encodeName(QStringLiteral("/proc/self/fd/") + entry);
        if (::readlink(link.constData(), target, sizeof target - 1) > 0 && "socket:[" + inode + "]" == target)
            listener = entry.toInt();
    }
    ASSERT_GE(listener, 0);

    // A socket that listens on nothing takes its place: accept fails on it from now on.
    const int broken = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::dup2(broken, listener), listener);
    ::close(broken);

    QSignalSpy received(primary.get(), &SingleInstance::requestReceived);
    InstanceRequest reopen;
    reopen.reopen = true;
    EXPECT_TRUE(forward(reopen).delivered);
    EXPECT_TRUE(waitUntil([&]() { return received.size() == 1; }));
}

namespace {

/// Whether the thread `tid` of this process is asleep between two tries (in a sleep, not in any
/// other call).
bool isSleeping(pid_t tid)
{
    QFile file(QStringLiteral("/proc/self/task/%1/syscall").arg(tid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray call = file.readAll().split(' ').value(0).trimmed();
    return call == QByteArray::number(SYS_nanosleep) || call == QByteArray::number(SYS_clock_nanosleep);
}

} // namespace

// A start may come before the running copy listens: its socket not made yet (the copy takes its
// lock first), or the file of one that nobody listens on any more. The start tries again until
// the copy listens, within its time.
TEST_F(LocalSocketSingleInstanceTest, AStartBeforeTheRunningCopyListensWaitsForIt)
{
    InstanceRequest reopen;
    reopen.reopen = true;
    for (const bool leftover : { false, true }) {
        SCOPED_TRACE(leftover ? "a socket file nobody listens on" : "no socket file yet");
        QFile::remove(LocalSocketSingleInstance::socketPath(path()));
        if (leftover) {
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            const QByteArray file = QFile::encodeName(LocalSocketSingleInstance::socketPath(path()));
            std::memcpy(address.sun_path, file.constData(), size_t(file.size()));
            const int bound = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_EQ(::bind(bound, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
            ::close(bound);
        }
        std::atomic<pid_t> sender { 0 };
        auto result = std::async(std::launch::async, [&]() {
            sender = ::gettid();
            return LocalSocketSingleInstance::forward(LocalSocketSingleInstance::socketPath(path()), reopen, 5s);
        });
        const auto finished = [&]() { return result.wait_for(0s) == std::future_status::ready; };
        // The first try has failed once the sender sleeps before the next (or it gave up).
        ASSERT_TRUE(waitUntil([&]() { return finished() || (sender != 0 && isSleeping(sender)); }));
        auto primary = startPrimary();
        QSignalSpy received(primary.get(), &SingleInstance::requestReceived);
        ASSERT_TRUE(waitUntil(finished, 10s));
        const auto outcome = result.get();
        ASSERT_TRUE(outcome.delivered) << qPrintable(outcome.error);
        EXPECT_TRUE(waitUntil([&]() { return received.size() == 1; }));
    }
}

// A sender is cut off when it says nothing for a moment, not when its message comes slowly: each
// piece that arrives gives it another moment. (The pieces are paced at a third of that moment, and
// the whole takes longer than one.)
TEST_F(LocalSocketSingleInstanceTest, ASenderWhoseMessageComesSlowlyIsServed)
{
    auto primary = startPrimary();
    QSignalSpy received(primary.get(), &SingleInstance::requestReceived);
    InstanceRequest callback;
    callback.urls = { QUrl(QStringLiteral("quorvane://auth/callback?code=c0de&state=5tate")) };
    const QByteArray message = callback.encode();
    constexpr int pieces = 6;
    auto answer = std::async(std::launch::async, [&]() {
        const int fd = quorvane::test::connectIdle(LocalSocketSingleInstance::socketPath(path()));
        if (fd < 0)
            return QByteArray("not connected");
        const qsizetype piece = (message.size() + pieces - 1) / pieces;
        for (qsizetype at = 0; at < message.size(); at += piece) {
            if (at > 0)
                std::this_thread::sleep_for(330ms);
            if (::send(fd, message.constData() + at, size_t(std::min(piece, message.size() - at)), MSG_NOSIGNAL) <= 0)
                break;
        }
        QByteArray reply;
        char chunk[16];
        pollfd waiting { fd, POLLIN, 0 };
        while (::poll(&waiting, 1, 5000) == 1) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            reply.append(chunk, n);
        }
        ::close(fd);
        return reply;
    });
    ASSERT_TRUE(waitUntil([&]() { return answer.wait_for(0s) == std::future_status::ready; }, 15s));
    EXPECT_EQ(answer.get(), QByteArray("ok\n"));
    ASSERT_TRUE(waitUntil([&]() { return received.size() == 1; }));
    EXPECT_EQ(received.first().first().value<InstanceRequest>(), callback);
}

#include "platform/linux/LocalSocketSingleInstance.h"

#include "platform/linux/UnixSocketAddress.h"

#include <QFile>
#include <QLocalSocket>
#include <QPointer>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quorvane::platform {

namespace {

constexpr auto connectionDeadline = std::chrono::seconds(5);
// A sender writes its whole message at once: one that says nothing for this long holds a slot
// for nothing.
constexpr auto idleLimit = std::chrono::seconds(1);
constexpr auto relistenDelay = std::chrono::milliseconds(200);
// A start's waits between tries: from the first to the longest, with up to half as much again at
// random, so that starts turned away together do not come back together.
constexpr auto firstRetryDelay = std::chrono::milliseconds(10);
constexpr auto longestRetryDelay = std::chrono::milliseconds(320);
const QByteArray acknowledgement = QByteArrayLiteral("ok\n");
// Said instead of serving: the sender's message was not read, so it may try again.
const QByteArray busyAnswer = QByteArrayLiteral("busy\n");

/// Tells a sender that is not served that it may come back, and closes its connection.
void turnAway(int fd)
{
    (void)::send(fd, busyAnswer.constData(), size_t(busyAnswer.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
}

QString instanceFile(const QString &runtimeDir, const char *suffix)
{
    return runtimeDir + QStringLiteral("/dev.trelvo.quorvane-%1.%2").arg(::getuid()).arg(QLatin1String(suffix));
}

bool peerIsThisUser(const QLocalSocket *socket)
{
    struct ucred credentials {
    };
    socklen_t size = sizeof credentials;
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == ::getuid();
}

class Descriptor
{
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    { }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    [[nodiscard]] int get() const { return m_fd; }

private:
    int m_fd;
};

int remainingMs(std::chrono::steady_clock::time_point deadline)
{
    const auto left
        = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return int(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

} // namespace

LocalSocketSingleInstance::LocalSocketSingleInstance(
    std::optional<InstanceLock> lock, const QString &runtimeDir, QObject *parent)
    : SingleInstance(parent)
    , m_lock(std::move(lock))
    , m_socketPath(socketPath(runtimeDir))
    , m_lockPath(lockPath(runtimeDir))
{ }

LocalSocketSingleInstance::~LocalSocketSingleInstance()
{
    closeListener();
    if (m_reserve >= 0)
        ::close(m_reserve);
}

bool LocalSocketSingleInstance::listen()
{
    closeListener();
    const QByteArray path = QFile::encodeName(m_socketPath);
    const std::optional<sockaddr_un> address = unixSocketAddress(path);
    if (!address) {
        m_error = QStringLiteral("the socket path is too long");
        return false;
    }

    const auto fail = [this](int fd) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
        return false;
    };
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(fd);
    // Only the lock holder gets here, so a socket file that exists belongs to a copy that died.
    ::unlink(path.constData());
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&*address), sizeof *address) != 0)
        return fail(fd);
    // The folder is private already; the socket is made the same.
    if (::chmod(path.constData(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        const int error = errno;
        ::unlink(path.constData());
        errno = error;
        return fail(fd);
    }
    struct stat info {
    };
    m_socketFile
        = ::stat(path.constData(), &info) == 0 ? std::optional(std::pair(info.st_dev, info.st_ino)) : std::nullopt;
    m_listener = fd;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &LocalSocketSingleInstance::acceptPending);
    if (m_reserve < 0)
        m_reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    m_error.clear();
    return true;
}

QString LocalSocketSingleInstance::errorString() const
{
    return m_error;
}

void LocalSocketSingleInstance::closeListener()
{
    if (m_listener < 0)
        return;
    // Possibly inside the notifier's own signal: disabled now, deleted later.
    m_notifier->setEnabled(false);
    m_notifier->deleteLater();
    m_notifier = nullptr;
    ::close(m_listener);
    m_listener = -1;
    // Only the file this copy made: after a relaunch that did not wait for it, the new copy's
    // socket may have taken its place.
    const QByteArray path = QFile::encodeName(m_socketPath);
    struct stat info {
    };
    if (m_socketFile && ::lstat(path.constData(), &info) == 0 && std::pair(info.st_dev, info.st_ino) == *m_socketFile)
        ::unlink(path.constData());
    m_socketFile.reset();
}

void LocalSocketSingleInstance::listenAgain()
{
    if (!listen())
        QTimer::singleShot(relistenDelay, this, &LocalSocketSingleInstance::listenAgain);
}

bool LocalSocketSingleInstance::isAnotherInstanceRunning() const
{
    if (m_lock)
        return false;
    return InstanceLock::isHeld(m_lockPath);
}

QString LocalSocketSingleInstance::socketPath(const QString &runtimeDir)
{
    return instanceFile(runtimeDir, "sock");
}

QString LocalSocketSingleInstance::lockPath(const QString &runtimeDir)
{
    return instanceFile(runtimeDir, "lock");
}

void LocalSocketSingleInstance::acceptPending()
{
    while (m_listener >= 0) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            if (m_connections >= maxConnections) {
                turnAway(fd);
                continue;
            }
            auto *socket = new QLocalSocket(this);
            if (!socket->setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
                ::close(fd);
                delete socket;
                continue;
            }
            ++m_connections;
            connect(socket, &QObject::destroyed, this, [this]() { --m_connections; });
            serve(socket);
            continue;
        }
        switch (errno) {
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
            continue;
        case EAGAIN:
            return;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            // A connection left waiting would wake this up again at once, and the sender would
            // wait for nothing: it is taken with the reserve descriptor and closed.
            switch (dropOneWithReserve()) {
            case ReserveDrop::Dropped:
                continue;
            case ReserveDrop::NoneWaiting:
                // Out of descriptors, accept reports that even with nobody waiting; the next
                // sender wakes this up again.
                return;
            case ReserveDrop::Failed:
                break;
            }
            m_notifier->setEnabled(false);
            QTimer::singleShot(relistenDelay, this, [this]() {
                if (m_notifier)
                    m_notifier->setEnabled(true);
                acceptPending();
            });
            return;
        default:
            // The listening socket itself broke: a new one takes its place.
            closeListener();
            listenAgain();
            return;
        }
    }
}

LocalSocketSingleInstance::ReserveDrop LocalSocketSingleInstance::dropOneWithReserve()
{
    if (m_reserve < 0)
        m_reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (m_reserve < 0)
        return ReserveDrop::Failed;
    ::close(m_reserve);
    m_reserve = -1;
    const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    const int acceptError = errno;
    if (fd >= 0)
        turnAway(fd);
    m_reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return acceptError == EAGAIN || acceptError == EWOULDBLOCK ? ReserveDrop::NoneWaiting : ReserveDrop::Failed;
    return m_reserve >= 0 ? ReserveDrop::Dropped : ReserveDrop::Failed;
}

void LocalSocketSingleInstance::serve(QLocalSocket *socket)
{
    // Every way out ends with the socket deleted: its slot among the connections counts until then.
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    const auto drop = [socket]() {
        socket->abort();
        socket->deleteLater();
    };
    if (!peerIsThisUser(socket)) {
        drop();
        return;
    }
    // A sender that stalls is cut off, and so is one that says nothing for a moment; the timers
    // die with the socket.
    QTimer::singleShot(connectionDeadline, socket, drop);
    auto *idle = new QTimer(socket);
    idle->setSingleShot(true);
    connect(idle, &QTimer::timeout, socket, drop);
    idle->start(idleLimit);
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, idle, buffer, drop]() {
        idle->start(idleLimit);
        buffer->append(socket->readAll());
        if (buffer->size() > InstanceRequest::maxMessageBytes) {
            drop();
            return;
        }
        if (!InstanceRequest::isComplete(*buffer))
            return;
        const auto request = InstanceRequest::decode(*buffer);
        if (!request) {
            drop();
            return;
        }
        buffer->clear();
        socket->write(acknowledgement);
        socket->flush();
        socket->disconnectFromServer();
        QMetaObject::invokeMethod(
            this, [this, request = *request]() { Q_EMIT requestReceived(request); }, Qt::QueuedConnection);
    });
}

namespace {

/// How one try at a hand-over ended.
struct Attempt {
    enum class Outcome {
        delivered,
        /// The running copy did not read the message (not there yet, busy, or the connection broke
        /// before the whole message was sent): trying again cannot hand it over twice.
        mayRetry,
        /// The whole message went out and no acknowledgement came: the running copy may still act
        /// on it, so it must not be sent again.
        failed,
    };
    Outcome outcome;
    QString error;
};

Attempt errnoAttempt(Attempt::Outcome outcome, int error)
{
    return { outcome, QString::fromLocal8Bit(std::strerror(error)) };
}

Attempt tryHandOver(
    const sockaddr_un &address, const QByteArray &message, std::chrono::steady_clock::time_point deadline)
{
    using Outcome = Attempt::Outcome;
    const Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0)
        return errnoAttempt(Outcome::failed, errno);
    // A connect or send that cannot go on at once (a full queue of waiting connections) waits no
    // longer than the hand-over may take.
    const int left = std::max(1, remainingMs(deadline));
    const timeval limit { left / 1000, (left % 1000) * 1000 };
    (void)::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        const int error = errno;
        // No socket yet (the running copy takes its lock before it listens), or nobody listening on it.
        const bool notThereYet = error == ENOENT || error == ECONNREFUSED || error == EAGAIN || error == EINTR;
        return errnoAttempt(notThereYet ? Outcome::mayRetry : Outcome::failed, error);
    }

    qsizetype sent = 0;
    while (sent < message.size()) {
        const ssize_t n = ::send(socket.get(), message.constData() + sent, size_t(message.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // The running copy closed the connection first (it was busy): the message cannot have
        // been read whole.
        if (n <= 0)
            return errnoAttempt(Outcome::mayRetry, n < 0 ? errno : EPIPE);
        sent += n;
    }

    QByteArray answer;
    while (!answer.endsWith('\n') && answer.size() < busyAnswer.size()) {
        pollfd waiting { socket.get(), POLLIN, 0 };
        const int ready = ::poll(&waiting, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return { Outcome::failed, QStringLiteral("the running copy did not answer in time") };
        char chunk[16];
        const ssize_t n = ::recv(socket.get(), chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        answer.append(chunk, n);
    }
    if (answer == acknowledgement)
        return { Outcome::delivered, {} };
    if (answer == busyAnswer)
        return { Outcome::mayRetry, QStringLiteral("the running copy was busy") };
    return { Outcome::failed, QStringLiteral("the running copy refused the request") };
}

} // namespace

LocalSocketSingleInstance::ForwardResult LocalSocketSingleInstance::forward(
    const QString &socketPath, const InstanceRequest &request, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::optional<sockaddr_un> address = unixSocketAddress(QFile::encodeName(socketPath));
    if (!address)
        return { false, QStringLiteral("the instance socket path is too long") };

    const QByteArray message = request.encode();
    auto delay = firstRetryDelay;
    while (true) {
        const Attempt attempt = tryHandOver(*address, message, deadline);
        if (attempt.outcome == Attempt::Outcome::delivered)
            return { true, {} };
        const auto left = std::chrono::milliseconds(remainingMs(deadline));
        if (attempt.outcome == Attempt::Outcome::failed || left.count() == 0)
            return { false, attempt.error };
        const auto jitter = std::chrono::milliseconds(QRandomGenerator::global()->bounded(int(delay.count() / 2) + 1));
        std::this_thread::sleep_for(std::min(delay + jitter, left));
        delay = std::min(delay * 2, longestRetryDelay);
    }
}

} // namespace quorvane::platform

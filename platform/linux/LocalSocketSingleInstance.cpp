#include "platform/linux/LocalSocketSingleInstance.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quorvane::platform {

namespace {

constexpr auto connectionDeadline = std::chrono::seconds(5);
const QByteArray acknowledgement = QByteArrayLiteral("ok\n");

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
    , m_server(new QLocalServer(this))
{
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, [this]() {
        while (QLocalSocket *socket = m_server->nextPendingConnection())
            accept(socket);
    });
}

LocalSocketSingleInstance::~LocalSocketSingleInstance()
{
    m_server->close();
}

bool LocalSocketSingleInstance::listen()
{
    // Only the lock holder gets here, so a socket file that exists belongs to a copy that died.
    QLocalServer::removeServer(m_socketPath);
    return m_server->listen(m_socketPath);
}

QString LocalSocketSingleInstance::errorString() const
{
    return m_server->errorString();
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

void LocalSocketSingleInstance::accept(QLocalSocket *socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!peerIsThisUser(socket)) {
        socket->abort();
        return;
    }
    // A sender that stalls is cut off; the timer dies with the socket.
    QTimer::singleShot(connectionDeadline, socket, [socket]() { socket->abort(); });
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer]() {
        buffer->append(socket->readAll());
        if (buffer->size() > InstanceRequest::maxMessageBytes) {
            socket->abort();
            return;
        }
        if (!InstanceRequest::isComplete(*buffer))
            return;
        const auto request = InstanceRequest::decode(*buffer);
        if (!request) {
            socket->abort();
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

LocalSocketSingleInstance::ForwardResult LocalSocketSingleInstance::forward(
    const QString &socketPath, const InstanceRequest &request, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= qsizetype(sizeof address.sun_path))
        return { false, QStringLiteral("the instance socket path is too long") };
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));

    // The running copy takes its lock before it listens: keep trying while it is starting up.
    std::unique_ptr<Descriptor> socket;
    while (true) {
        auto candidate = std::make_unique<Descriptor>(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (candidate->get() < 0)
            return { false, QString::fromLocal8Bit(std::strerror(errno)) };
        if (::connect(candidate->get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
            socket = std::move(candidate);
            break;
        }
        const int error = errno;
        if ((error != ENOENT && error != ECONNREFUSED) || remainingMs(deadline) == 0)
            return { false, QString::fromLocal8Bit(std::strerror(error)) };
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    const QByteArray message = request.encode();
    qsizetype sent = 0;
    while (sent < message.size()) {
        const ssize_t n
            = ::send(socket->get(), message.constData() + sent, size_t(message.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return { false, QString::fromLocal8Bit(std::strerror(errno)) };
        sent += n;
    }

    QByteArray answer;
    while (answer.size() < acknowledgement.size()) {
        pollfd waiting { socket->get(), POLLIN, 0 };
        const int ready = ::poll(&waiting, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return { false, QStringLiteral("the running copy did not answer in time") };
        char chunk[16];
        const ssize_t n = ::recv(socket->get(), chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return { false, QStringLiteral("the running copy refused the request") };
        answer.append(chunk, n);
    }
    if (!answer.startsWith(acknowledgement))
        return { false, QStringLiteral("the running copy refused the request") };
    return { true, {} };
}

} // namespace quorvane::platform

#include "tests/support/HeldRepliesDisplay.h"

#include <QByteArray>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quorvane::test {

namespace {

constexpr char sendEventRequest = 25;
constexpr uint8_t replyType = 1;
constexpr uint8_t propertyNotifyType = 28;
constexpr uint8_t genericEventType = 35;

QByteArray socketPath(int display)
{
    return QByteArrayLiteral("/tmp/.X11-unix/X") + QByteArray::number(display);
}

QByteArray lockPath(int display)
{
    return QByteArrayLiteral("/tmp/.X") + QByteArray::number(display) + QByteArrayLiteral("-lock");
}

sockaddr_un address(const QByteArray &path)
{
    sockaddr_un result {};
    result.sun_family = AF_UNIX;
    std::memcpy(result.sun_path, path.constData(), std::min(size_t(path.size()), sizeof result.sun_path - 1));
    return result;
}

bool writeAll(int fd, const QByteArray &data)
{
    qsizetype written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

uint32_t number(const QByteArray &data, int at, int bytes, bool littleEndian)
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        const auto byte = uint8_t(data[at + (littleEndian ? bytes - 1 - i : i)]);
        value = (value << 8) | byte;
    }
    return value;
}

qsizetype padded(uint32_t length)
{
    return qsizetype((length + 3) / 4 * 4);
}

/// One client's connection and the server connection it is passed on to.
struct Link {
    int client = -1;
    int server = -1;
    bool littleEndian = true;
    QByteArray fromClient;
    bool clientSetUp = false;
    QByteArray fromServer;
    bool serverSetUp = false;
    bool holding = false;
    bool heldReply = false;
    QByteArray question;
    QByteArray held;

    /// The size of the client's next whole request (its connection setup first), or 0 while
    /// incomplete.
    qsizetype nextRequest() const
    {
        if (!clientSetUp) {
            if (fromClient.size() < 12)
                return 0;
            const bool little = fromClient[0] == 'l';
            const qsizetype size
                = 12 + padded(number(fromClient, 6, 2, little)) + padded(number(fromClient, 8, 2, little));
            return fromClient.size() >= size ? size : 0;
        }
        if (fromClient.size() < 4)
            return 0;
        qsizetype words = number(fromClient, 2, 2, littleEndian);
        if (words == 0) {
            // A big request says its length in the next four bytes.
            if (fromClient.size() < 8)
                return 0;
            words = number(fromClient, 4, 4, littleEndian);
        }
        return fromClient.size() >= 4 * words ? 4 * words : 0;
    }

    /// The size of the server's next whole message (the connection's setup first), or 0.
    qsizetype nextMessage() const
    {
        if (!serverSetUp) {
            if (fromServer.size() < 8)
                return 0;
            const qsizetype size = 8 + 4 * qsizetype(number(fromServer, 6, 2, littleEndian));
            return fromServer.size() >= size ? size : 0;
        }
        if (fromServer.size() < 32)
            return 0;
        const auto type = uint8_t(fromServer[0]);
        qsizetype size = 32;
        if (type == replyType || (type & 0x7f) == genericEventType)
            size += 4 * qsizetype(number(fromServer, 4, 4, littleEndian));
        return fromServer.size() >= size ? size : 0;
    }

    /// Takes what the client sent; false once the connection is over.
    bool fromClientRead(const QByteArray &data)
    {
        fromClient += data;
        QByteArray out;
        while (const qsizetype size = nextRequest()) {
            const QByteArray request = fromClient.left(size);
            fromClient.remove(0, size);
            if (!clientSetUp) {
                littleEndian = request[0] == 'l';
                clientSetUp = true;
                out += request;
            } else if (request[0] == sendEventRequest) {
                // The event goes on with the client's next request, which the server then handles
                // before the other client can act on the event: the reply to it comes first.
                question = request;
                holding = true;
            } else {
                out += question + request;
                question.clear();
            }
        }
        return out.isEmpty() || writeAll(server, out);
    }

    /// Takes what the server sent; false once the connection is over. Counts a reply held.
    bool fromServerRead(const QByteArray &data, uint32_t property, std::atomic<int> &heldReplies)
    {
        fromServer += data;
        QByteArray out;
        while (const qsizetype size = nextMessage()) {
            const QByteArray message = fromServer.left(size);
            fromServer.remove(0, size);
            if (!serverSetUp) {
                serverSetUp = true;
                out += message;
                continue;
            }
            if (!holding) {
                out += message;
                continue;
            }
            held += message;
            heldReply = heldReply || uint8_t(message[0]) == replyType;
            if ((uint8_t(message[0]) & 0x7f) == propertyNotifyType && number(message, 8, 4, littleEndian) == property) {
                if (heldReply)
                    ++heldReplies;
                out += held;
                held.clear();
                holding = heldReply = false;
            }
        }
        return out.isEmpty() || writeAll(client, out);
    }
};

} // namespace

HeldRepliesDisplay::HeldRepliesDisplay(const QString &display, uint32_t property)
    : m_property(property)
{
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("^:(\\d+)(\\.\\d+)?$")).match(display);
    if (!match.hasMatch())
        return;
    m_server = QString::fromLatin1(socketPath(match.captured(1).toInt()));
    // A display number no X server holds: its lock file, as servers take them, keeps one starting
    // meanwhile from taking it too.
    for (int candidate = 300; candidate < 1000 && m_listener < 0; ++candidate) {
        const int lock = ::open(lockPath(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL, 0444);
        if (lock < 0)
            continue;
        const QByteArray pid = QByteArray::number(qint64(::getpid())).rightJustified(10, ' ') + '\n';
        const bool locked = writeAll(lock, pid);
        ::close(lock);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un where = address(socketPath(candidate));
        if (locked && listener >= 0 && ::bind(listener, reinterpret_cast<const sockaddr *>(&where), sizeof where) == 0
            && ::listen(listener, 8) == 0) {
            m_listener = listener;
            m_number = candidate;
            break;
        }
        if (listener >= 0)
            ::close(listener);
        ::unlink(lockPath(candidate).constData());
    }
    if (m_listener < 0 || ::pipe2(m_stop, O_CLOEXEC) != 0) {
        m_stop[0] = m_stop[1] = -1;
        return;
    }
    m_thread = std::thread([this]() { run(); });
}

HeldRepliesDisplay::~HeldRepliesDisplay()
{
    if (m_thread.joinable()) {
        (void)::write(m_stop[1], "x", 1);
        m_thread.join();
    }
    for (const int fd : { m_stop[0], m_stop[1] }) {
        if (fd >= 0)
            ::close(fd);
    }
    if (m_listener >= 0) {
        ::close(m_listener);
        ::unlink(socketPath(m_number).constData());
        ::unlink(lockPath(m_number).constData());
    }
}

void HeldRepliesDisplay::run()
{
    std::list<Link> links;
    const auto close = [](Link &link) {
        ::close(link.client);
        ::close(link.server);
        link.client = link.server = -1;
    };
    while (true) {
        std::vector<pollfd> watched { { m_stop[0], POLLIN, 0 }, { m_listener, POLLIN, 0 } };
        for (const Link &link : links) {
            watched.push_back({ link.client, POLLIN, 0 });
            watched.push_back({ link.server, POLLIN, 0 });
        }
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (watched[0].revents != 0)
            break;
        if (watched[1].revents & POLLIN) {
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_un where = address(m_server.toLatin1());
            if (client >= 0 && server >= 0
                && ::connect(server, reinterpret_cast<const sockaddr *>(&where), sizeof where) == 0) {
                Link &link = links.emplace_back();
                link.client = client;
                link.server = server;
            } else {
                if (client >= 0)
                    ::close(client);
                if (server >= 0)
                    ::close(server);
            }
        }
        std::size_t at = 2;
        for (Link &link : links) {
            if (at + 1 >= watched.size())
                break;
            const pollfd fromClient = watched[at++];
            const pollfd fromServer = watched[at++];
            char buffer[65536];
            if (fromClient.revents != 0) {
                const ssize_t n = ::read(link.client, buffer, sizeof buffer);
                if (n <= 0 || !link.fromClientRead(QByteArray(buffer, n))) {
                    close(link);
                    continue;
                }
            }
            if (fromServer.revents != 0) {
                const ssize_t n = ::read(link.server, buffer, sizeof buffer);
                if (n <= 0 || !link.fromServerRead(QByteArray(buffer, n), m_property, m_heldReplies))
                    close(link);
            }
        }
        links.remove_if([](const Link &link) { return link.client < 0; });
    }
    for (Link &link : links)
        close(link);
}

} // namespace quorvane::test

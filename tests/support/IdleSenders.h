#pragma once

#include "platform/linux/UnixSocketAddress.h"

#include <QFile>
#include <QString>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quorvane::test {

/// Connects to the local socket at `socketPath` and says nothing; -1 when the connection is refused.
inline int connectIdle(const QString &socketPath)
{
    const std::optional<sockaddr_un> address = platform::unixSocketAddress(QFile::encodeName(socketPath));
    if (!address)
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&*address), sizeof *address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

/// The other end closed the connection without sending anything.
inline bool closedByServer(int fd)
{
    pollfd waiting { fd, POLLIN, 0 };
    char byte = 0;
    return ::poll(&waiting, 1, 0) == 1 && ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

/// The other end answered "busy" (the sender may come back) and closed the connection.
inline bool turnedAwayBusy(int fd)
{
    pollfd waiting { fd, POLLIN | POLLRDHUP, 0 };
    char answer[8] = {};
    return ::poll(&waiting, 1, 0) == 1 && (waiting.revents & POLLRDHUP)
        && ::recv(fd, answer, sizeof answer, MSG_PEEK | MSG_DONTWAIT) == 5 && std::memcmp(answer, "busy\n", 5) == 0;
}

} // namespace quorvane::test

#pragma once

#include <QByteArray>

#include <cstring>
#include <optional>

#include <sys/socket.h>
#include <sys/un.h>

namespace quorvane::platform {

/// The address of the local socket at `path` (its bytes as the file system has them); absent when
/// the path does not fit in an address.
inline std::optional<sockaddr_un> unixSocketAddress(const QByteArray &path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= qsizetype(sizeof address.sun_path))
        return std::nullopt;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return address;
}

} // namespace quorvane::platform

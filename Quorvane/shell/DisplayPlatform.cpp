/*
 * Decides how to reach a display before the windowing system starts. preferred returns xcb on a
 * Wayland session that also has an X DISPLAY, unless a platform was already chosen. canStart
 * checks whether an X server or a Wayland compositor socket accepts a connection. Each probe
 * connects and closes a local stream socket without speaking any protocol.
 */
#include "Quorvane/shell/DisplayPlatform.h"

#include <QFile>
#include <QRegularExpression>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace quorvane::DisplayPlatform {

namespace {

bool platformChosen(const QProcessEnvironment &environment, const QStringList &arguments)
{
    // A platform counts as chosen when it is set in the environment or passed as -platform or
    // --platform, either as a separate argument or with "=".
    if (environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
        return true;
    for (const QString &argument : arguments) {
        if (argument == QLatin1String("-platform") || argument == QLatin1String("--platform")
            || argument.startsWith(QLatin1String("-platform=")) || argument.startsWith(QLatin1String("--platform=")))
            return true;
    }
    return false;
}

/// Whether a local stream socket accepts a connection; `abstract` names one in the abstract
/// namespace (where X servers listen as well as in the file system).
bool accepts(const QByteArray &path, bool abstract = false)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // In the abstract namespace the first byte of sun_path stays zero (the address is
    // value-initialised) and the name starts after it.
    const std::size_t offset = abstract ? 1 : 0;
    // The bound leaves room for the terminating zero byte, so a path that fills sun_path is
    // rejected.
    if (path.isEmpty() || std::size_t(path.size()) + offset >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path + offset, path.constData(), std::size_t(path.size()));
    // A file-system path counts its terminating zero byte and an abstract name does not. For
    // example, "/tmp/.X11-unix/X0" (17 bytes) gives offsetof plus 18, while the abstract form
    // gives offsetof plus 1 plus 17.
    const socklen_t length
        = socklen_t(offsetof(sockaddr_un, sun_path) + offset + std::size_t(path.size()) + (abstract ? 0 : 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0;
    ::close(fd);
    return connected;
}

bool x11Reachable(const QString &display)
{
    if (display.isEmpty())
        return false;
    // A path to the server's socket, as some session managers set it.
    if (display.startsWith(QLatin1Char('/')))
        return accepts(QFile::encodeName(display.section(QLatin1Char(':'), 0, 0)))
            || accepts(QFile::encodeName(display));
    // Captures the host, the display number and an optional screen, as in ":0" or "unix:1.0".
    static const QRegularExpression form(QStringLiteral("^(.*):(\\d+)(\\.\\d+)?$"));
    const QRegularExpressionMatch match = form.match(display);
    if (!match.hasMatch())
        return false;
    const QString host = match.captured(1);
    if (!host.isEmpty() && host != QLatin1String("unix"))
        return true; // another host (SSH forwarding): the windowing system finds out
    // ":1" probes /tmp/.X11-unix/X1 in the file system, then the same name in the abstract
    // namespace.
    const QByteArray socket = QByteArrayLiteral("/tmp/.X11-unix/X") + match.captured(2).toLatin1();
    return accepts(socket) || accepts(socket, true);
}

bool waylandReachable(const QProcessEnvironment &environment)
{
    // An inherited WAYLAND_SOCKET counts as reachable without a probe.
    if (!environment.value(QStringLiteral("WAYLAND_SOCKET")).isEmpty())
        return true;
    QString name = environment.value(QStringLiteral("WAYLAND_DISPLAY"));
    if (name.isEmpty())
        name = QStringLiteral("wayland-0");
    if (name.startsWith(QLatin1Char('/')))
        return accepts(QFile::encodeName(name));
    const QString runtime = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
    // A relative name is only found under XDG_RUNTIME_DIR; without that variable the result is
    // false.
    return !runtime.isEmpty() && accepts(QFile::encodeName(runtime + QLatin1Char('/') + name));
}

} // namespace

std::optional<QByteArray> preferred(const QProcessEnvironment &environment, const QStringList &arguments)
{
    if (platformChosen(environment, arguments))
        return std::nullopt;
    const bool wayland = environment.value(QStringLiteral("XDG_SESSION_TYPE")) == QLatin1String("wayland")
        || !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
    // A Wayland session with no DISPLAY, and any non-Wayland session, gets nothing, which leaves
    // the default choice in place.
    if (!wayland || environment.value(QStringLiteral("DISPLAY")).isEmpty())
        return std::nullopt;
    return QByteArrayLiteral("xcb");
}

bool canStart(const QProcessEnvironment &environment, const QStringList &arguments)
{
    // A platform chosen explicitly is trusted without probing; otherwise X is tried before
    // Wayland.
    return platformChosen(environment, arguments) || x11Reachable(environment.value(QStringLiteral("DISPLAY")))
        || waylandReachable(environment);
}

} // namespace quorvane::DisplayPlatform

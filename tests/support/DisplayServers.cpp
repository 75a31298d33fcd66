#include "tests/support/DisplayServers.h"

#include "platform/linux/UnixSocketAddress.h"
#include "tests/support/EndsWithTheTest.h"
#include "tests/support/RunTask.h"
#include "tests/support/XvfbDisplay.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>

using namespace std::chrono_literals;

namespace quorvane::test {

namespace {

constexpr char socketName[] = "quorvane-test";

void endProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

/// Whether the first seat of the compositor at `socket` has a keyboard, asked through a
/// connection of its own.
bool seatHasKeyboard(const QByteArray &socket)
{
    wl_display *display = wl_display_connect(socket.constData());
    if (display == nullptr)
        return false;
    struct Seat {
        wl_seat *seat = nullptr;
        uint32_t capabilities = 0;
    } found;
    static constexpr wl_seat_listener seatListener {
        [](void *data, wl_seat *, uint32_t capabilities) { static_cast<Seat *>(data)->capabilities = capabilities; },
        [](void *, wl_seat *, const char *) {},
    };
    static constexpr wl_registry_listener registryListener {
        [](void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t) {
            auto *seat = static_cast<Seat *>(data);
            if (seat->seat != nullptr || std::strcmp(interface, wl_seat_interface.name) != 0)
                return;
            seat->seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
            wl_seat_add_listener(seat->seat, &seatListener, seat);
        },
        [](void *, wl_registry *, uint32_t) {},
    };
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &found);
    // The first round trip announces the seat, the second its capabilities.
    wl_display_roundtrip(display);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return (found.capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
}

/// The process that listens on the Unix socket at `path`, or 0.
pid_t socketOwner(const QByteArray &path)
{
    const std::optional<sockaddr_un> address = platform::unixSocketAddress(path);
    const int fd = address ? ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    if (fd < 0)
        return 0;
    ucred peer {};
    socklen_t size = sizeof peer;
    const bool known = ::connect(fd, reinterpret_cast<const sockaddr *>(&*address), sizeof *address) == 0
        && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
    ::close(fd);
    return known ? peer.pid : 0;
}

/// An X authority file with one cookie that holds for any display: XWayland is started with it,
/// and the tests' programs name it in XAUTHORITY.
bool writeX11Authority(const QString &path)
{
    QByteArray entry;
    auto field = [&entry](const QByteArray &bytes) {
        entry.append(char(bytes.size() >> 8)).append(char(bytes.size() & 0xff)).append(bytes);
    };
    entry.append("\xff\xff", 2); // any address family
    field({}); // any address
    field({}); // any display number
    field("MIT-MAGIC-COOKIE-1");
    QByteArray cookie(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(cookie.data()), 4);
    field(cookie);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        && file.write(entry) == entry.size();
}

/// XWayland compiles the keymap of display N into /tmp/server-N.xkm and removes the file once it
/// has read it; a server ended in between (as tests end compositors) leaves the file to its user.
/// XWayland of another user (sway's, run as "nobody" when the tests run as root, or any user's
/// where the system protects files in /tmp) cannot write over it, starts with no keyboard and
/// ends, and X11 programs find no server on that display. The file of display `number` is removed
/// unless a running server holds that display.
void removeLeftKeymap(const QString &number)
{
    const QDir tmp(QStringLiteral("/tmp"));
    QFile lock(tmp.filePath(QStringLiteral(".X%1-lock").arg(number)));
    bool held = false;
    if (lock.open(QIODevice::ReadOnly)) {
        bool isNumber = false;
        const qint64 pid = lock.readAll().trimmed().toLongLong(&isNumber);
        held = isNumber && pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno != ESRCH);
    }
    if (!held)
        QFile::remove(tmp.filePath(QStringLiteral("server-%1.xkm").arg(number)));
}

/// Removes the keymap files that servers no longer running left, before a compositor starts.
void removeLeftKeymaps()
{
    static const QRegularExpression keymap(QStringLiteral("^server-(\\d+)\\.xkm$"));
    const QDir tmp(QStringLiteral("/tmp"));
    for (const QString &file : tmp.entryList({ QStringLiteral("server-*.xkm") }, QDir::Files | QDir::System)) {
        const QRegularExpressionMatch match = keymap.match(file);
        if (match.hasMatch())
            removeLeftKeymap(match.captured(1));
    }
}

} // namespace

std::unique_ptr<WaylandCompositor> WaylandCompositor::start(Kind kind, QString &whyNot)
{
    std::unique_ptr<WaylandCompositor> compositor(new WaylandCompositor);
    if (!compositor->m_runtime.isValid()) {
        whyNot = QStringLiteral("no temporary directory for the compositor");
        return nullptr;
    }
    QFile::setPermissions(
        compositor->m_runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    compositor->m_socketName = QLatin1String(socketName);
    removeLeftKeymaps();
    bool started = false;
    switch (kind) {
    case Kind::weston:
        started = compositor->startWeston(whyNot);
        break;
    case Kind::kwin:
        started = compositor->startKwin(whyNot);
        break;
    case Kind::mutter:
        started = compositor->startMutter(whyNot);
        break;
    case Kind::sway:
        started = compositor->startSway(whyNot);
        break;
    }
    return started ? std::move(compositor) : nullptr;
}

WaylandCompositor::~WaylandCompositor()
{
    thaw();
    if (!m_busConnection.isEmpty())
        QDBusConnection::disconnectFromBus(m_busConnection);
    endProcess(m_process);
    endProcess(m_bus);
    // Compositors of other tests start meanwhile, after their own look for left keymaps: the one
    // this compositor's XWayland may have left is removed as soon as its display is free, before
    // another user's XWayland takes that display and fails on it.
    if (m_xwaylandDisplay.startsWith(QLatin1Char(':')))
        removeLeftKeymap(m_xwaylandDisplay.mid(1));
}

QByteArray WaylandCompositor::hostDisplay() const
{
    return m_xvfb ? m_xvfb->name().toLatin1() : QByteArray();
}

QProcessEnvironment WaylandCompositor::ownEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Its own session: no bus (where it would claim the desktop's names), no outer display.
    for (const char *name : { "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DISPLAY", "QT_QPA_PLATFORM",
             "DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME" })
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    environment.insert(QStringLiteral("HOME"), QDir(m_runtime.path()).filePath(QStringLiteral("home")));
    return environment;
}

bool WaylandCompositor::startWeston(QString &whyNot)
{
    const QString weston = QStandardPaths::findExecutable(QStringLiteral("weston"));
    if (weston.isEmpty() || !XvfbDisplay::isAvailable()) {
        whyNot = QStringLiteral("weston or Xvfb is not installed (scripts/install-deps installs them)");
        return false;
    }
    m_xvfb = std::make_unique<XvfbDisplay>();
    if (!m_xvfb->start()) {
        whyNot = QStringLiteral("no X server could be started for weston's X11 backend");
        return false;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : { "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM" })
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("DISPLAY"), m_xvfb->name());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // No idle time: the desktop shell would otherwise lock the screen in the middle of a long run.
    startWithEverythingBelow(m_process, weston,
        { QStringLiteral("--backend=x11-backend.so"), QStringLiteral("--xwayland"),
            QStringLiteral("--socket=%1").arg(QLatin1String(socketName)), QStringLiteral("--width=640"),
            QStringLiteral("--height=480"), QStringLiteral("--idle-time=0") });
    if (!awaitReady(QStringLiteral("xserver listening on display (:\\d+)"), whyNot))
        return false;
    // weston starts XWayland when the first X11 program connects. On a desktop in use it runs long
    // before a dictation ends: start it now and wait for its window manager, which hands the X11
    // clipboard over to Wayland programs.
    QLocalSocket probe;
    probe.connectToServer(QStringLiteral("/tmp/.X11-unix/X") + m_xwaylandDisplay.mid(1));
    const bool managed = waitUntil(
        [&]() { return log().contains(QLatin1String("created wm")) || m_process.state() == QProcess::NotRunning; },
        60s);
    if (managed && m_process.state() == QProcess::Running)
        return true;
    whyNot = QStringLiteral("weston's XWayland did not start; its output:\n%1").arg(m_output.right(3000));
    endProcess(m_process);
    return false;
}

bool WaylandCompositor::startKwin(QString &whyNot)
{
    const QString installed = QStandardPaths::findExecutable(QStringLiteral("kwin_wayland"));
    const QString env = QStandardPaths::findExecutable(QStringLiteral("env"));
    if (installed.isEmpty() || env.isEmpty()) {
        whyNot = QStringLiteral("kwin_wayland is not installed (scripts/install-deps installs it)");
        return false;
    }
    // The installed binary carries a file capability that a container refuses to execute; a copy
    // has none. Its Qt platform plugin only loads under the name "kwin_wayland".
    const QDir runtime(m_runtime.path());
    runtime.mkpath(QStringLiteral("bin"));
    runtime.mkpath(QStringLiteral("home/.config"));
    // Focus goes to each new window: without any user input, kwin's focus stealing prevention
    // would keep the test's window from ever being activated.
    QFile settings(runtime.filePath(QStringLiteral("home/.config/kwinrc")));
    if (!settings.open(QIODevice::WriteOnly) || settings.write("[Windows]\nFocusStealingPreventionLevel=0\n") < 0) {
        whyNot = QStringLiteral("kwin's settings could not be written");
        return false;
    }
    settings.close();
    const QString copy = runtime.filePath(QStringLiteral("bin/kwin_wayland"));
    if (!QFile::copy(installed, copy) || !QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::ExeOwner)) {
        whyNot = QStringLiteral("kwin_wayland could not be copied");
        return false;
    }
    m_process.setProcessEnvironment(ownEnvironment());
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // kwin starts the program named last once XWayland runs, with both displays in its
    // environment: `env` prints them.
    startWithEverythingBelow(m_process, copy,
        { QStringLiteral("--virtual"), QStringLiteral("--xwayland"), QStringLiteral("--no-lockscreen"),
            QStringLiteral("--socket"), QLatin1String(socketName), QStringLiteral("--width"), QStringLiteral("640"),
            QStringLiteral("--height"), QStringLiteral("480"), env });
    return awaitReady(QStringLiteral("(?m)^DISPLAY=(:\\d+)$"), whyNot);
}

bool WaylandCompositor::startMutter(QString &whyNot)
{
    const QString mutter = QStandardPaths::findExecutable(QStringLiteral("mutter"));
    const QString bus = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    const QString shell = QStandardPaths::findExecutable(QStringLiteral("sh"));
    if (mutter.isEmpty() || bus.isEmpty() || shell.isEmpty()) {
        whyNot = QStringLiteral("mutter or dbus-daemon is not installed (scripts/install-deps installs them)");
        return false;
    }
    QDir(m_runtime.path()).mkpath(QStringLiteral("home"));
    QProcessEnvironment environment = ownEnvironment();
    environment.remove(QStringLiteral("XAUTHORITY"));
    // mutter needs a session bus; a bus of its own, where it claims the desktop's names freely.
    m_bus.setProcessEnvironment(environment);
    // With the services it starts for mutter.
    startWithEverythingBelow(
        m_bus, bus, { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1") });
    QString busAddress;
    waitUntil(
        [&]() {
            if (m_bus.canReadLine())
                busAddress = QString::fromUtf8(m_bus.readLine()).trimmed();
            return !busAddress.isEmpty() || m_bus.state() == QProcess::NotRunning;
        },
        20s);
    if (busAddress.isEmpty()) {
        whyNot
            = QStringLiteral("no session bus for mutter: %1").arg(QString::fromLocal8Bit(m_bus.readAllStandardError()));
        endProcess(m_bus);
        return false;
    }
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // mutter starts the program named last once XWayland and its window manager run, with both
    // displays and XWayland's cookie in its environment: `env` prints them. mutter ends when that
    // program does, so it then waits for mutter to end.
    startWithEverythingBelow(m_process, mutter,
        { QStringLiteral("--headless"), QStringLiteral("--wayland"), QStringLiteral("--virtual-monitor"),
            QStringLiteral("640x480"), QStringLiteral("--wayland-display"), QLatin1String(socketName),
            QStringLiteral("--"), shell, QStringLiteral("-c"),
            QStringLiteral("env; exec tail -f /dev/null --pid=$PPID") });
    if (!awaitReady(QStringLiteral("(?m)^DISPLAY=(:\\d+)$"), whyNot))
        return false;
    const QRegularExpressionMatch authority
        = QRegularExpression(QStringLiteral("(?m)^XAUTHORITY=(.+)$")).match(m_output);
    m_xauthority = authority.hasMatch() ? authority.captured(1) : QString();

    m_busConnection = QStringLiteral("quorvane-test-mutter-%1").arg(quintptr(this));
    QDBusConnection::connectToBus(busAddress, m_busConnection);
    if (addMutterKeyboard(whyNot))
        return true;
    endProcess(m_process);
    return false;
}

bool WaylandCompositor::addMutterKeyboard(QString &whyNot)
{
    const QString service = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
    QDBusConnection bus(m_busConnection);
    auto call
        = [&](const QString &path, const QString &interface, const QString &method, const QVariantList &arguments) {
              QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
              message.setArguments(arguments);
              return bus.call(message, QDBus::Block, 10000);
          };
    // The session lasts as long as this connection: mutter ends it, and its devices, when the
    // connection goes.
    QDBusMessage session;
    waitUntil(
        [&]() {
            session
                = call(QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), service, QStringLiteral("CreateSession"), {});
            // mutter may not have claimed the name yet.
            return session.errorName() != QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown");
        },
        20s);
    if (session.type() != QDBusMessage::ReplyMessage || session.arguments().isEmpty()) {
        whyNot = QStringLiteral("mutter's remote-desktop interface did not answer: %1").arg(session.errorMessage());
        return false;
    }
    const QString path = qvariant_cast<QDBusObjectPath>(session.arguments().constFirst()).path();
    const QString sessionInterface = service + QStringLiteral(".Session");
    const QDBusMessage started = call(path, sessionInterface, QStringLiteral("Start"), {});
    if (started.type() != QDBusMessage::ReplyMessage) {
        whyNot = QStringLiteral("mutter's remote-desktop session did not start: %1").arg(started.errorMessage());
        return false;
    }
    // The virtual keyboard joins the seat with its first key: Shift, pressed and released.
    constexpr uint leftShift = 42;
    for (const bool pressed : { true, false })
        call(path, sessionInterface, QStringLiteral("NotifyKeyboardKeycode"), { leftShift, pressed });
    if (waitUntil([this]() { return seatHasKeyboard(socketPath()); }, 20s))
        return true;
    whyNot = QStringLiteral("mutter's seat got no keyboard");
    return false;
}

bool WaylandCompositor::startSway(QString &whyNot)
{
    const QString sway = QStandardPaths::findExecutable(QStringLiteral("sway"));
    const QString xwayland = QStandardPaths::findExecutable(QStringLiteral("Xwayland"));
    const QString env = QStandardPaths::findExecutable(QStringLiteral("env"));
    if (sway.isEmpty() || xwayland.isEmpty() || env.isEmpty()) {
        whyNot = QStringLiteral("sway or XWayland is not installed (scripts/install-deps installs them)");
        return false;
    }
    const QDir runtime(m_runtime.path());
    runtime.mkpath(QStringLiteral("home"));
    // sway refuses to run as root: there it runs as "nobody", in a runtime directory of its own.
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (uid == 0) {
        const passwd *nobody = ::getpwnam("nobody");
        if (nobody == nullptr) {
            whyNot = QStringLiteral("sway refuses to run as root, and there is no user \"nobody\" to run it as");
            return false;
        }
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
    }
    // XWayland asks X11 programs for a cookie of its own (sway's, started as it is, would let in
    // only programs of sway's user).
    const QString authority = runtime.filePath(QStringLiteral("xauthority"));
    const QString wrapper = runtime.filePath(QStringLiteral("xwayland"));
    const QString config = runtime.filePath(QStringLiteral("config"));
    QFile script(wrapper);
    QFile settings(config);
    const bool written = writeX11Authority(authority) && script.open(QIODevice::WriteOnly)
        && script.write(QStringLiteral("#!/bin/sh\nexec '%1' \"$@\" -auth '%2'\n").arg(xwayland, authority).toUtf8())
            > 0
        && script.setPermissions(
            QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther | QFileDevice::ExeOther)
        && settings.open(QIODevice::WriteOnly)
        // XWayland from the start, as on a desktop in use; `env` prints both displays once it runs.
        && settings.write(QStringLiteral("xwayland force\nexec %1\n").arg(env).toUtf8()) > 0;
    script.close();
    settings.close();
    for (const QString &path : { m_runtime.path(), runtime.filePath(QStringLiteral("home")), authority })
        if (!written || ::chown(QFile::encodeName(path).constData(), uid, gid) != 0) {
            whyNot = QStringLiteral("sway's runtime directory could not be prepared");
            return false;
        }
    m_xauthority = authority;
    m_socketName.clear(); // sway names its socket itself
    QProcessEnvironment environment = ownEnvironment();
    environment.remove(QStringLiteral("XAUTHORITY"));
    environment.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    environment.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    environment.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    environment.insert(QStringLiteral("WLR_XWAYLAND"), wrapper);
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    const pid_t test = ::getpid();
    // sway starts XWayland through a process that forks once more, and the programs of its
    // configuration in sessions of their own: none of them would be reached at the test's end
    // without the keeper, which runs as sway's user as well.
    startWithEverythingBelow(m_process, sway, { QStringLiteral("-c"), config }, [uid, gid, test]() {
        if (uid == ::geteuid())
            return;
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(126);
        // A new user clears the signal that ends the program with the test.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != test)
            ::_exit(127);
    });
    return awaitReady(QStringLiteral("(?m)^DISPLAY=(:\\d+)$"), whyNot);
}

bool WaylandCompositor::awaitReady(const QString &xwaylandPattern, QString &whyNot)
{
    const QRegularExpression pattern(xwaylandPattern);
    const QRegularExpression socketPattern(QStringLiteral("(?m)^WAYLAND_DISPLAY=(\\S+)$"));
    waitUntil(
        [&]() {
            m_output += QString::fromLocal8Bit(m_process.readAll());
            if (m_socketName.isEmpty())
                m_socketName = socketPattern.match(m_output).captured(1);
            const QRegularExpressionMatch match = pattern.match(m_output);
            if (match.hasMatch() && !m_socketName.isEmpty() && QFile::exists(QString::fromUtf8(socketPath())))
                m_xwaylandDisplay = match.captured(1);
            return !m_xwaylandDisplay.isEmpty() || m_process.state() == QProcess::NotRunning;
        },
        60s);
    if (!m_xwaylandDisplay.isEmpty()) {
        m_compositorPid = socketOwner(socketPath());
        return true;
    }
    whyNot = QStringLiteral("the compositor did not start (%1); its output:\n%2")
                 .arg(m_process.state() == QProcess::NotRunning ? QStringLiteral("it ended")
                                                                : QStringLiteral("no XWayland display within 60 s"),
                     m_output.right(3000));
    endProcess(m_process);
    return false;
}

QByteArray WaylandCompositor::socketPath() const
{
    return QDir(m_runtime.path()).filePath(m_socketName).toUtf8();
}

QProcessEnvironment WaylandCompositor::clientEnvironment(const QString &qtPlatform) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("WAYLAND_SOCKET"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), m_socketName);
    environment.insert(QStringLiteral("DISPLAY"), m_xwaylandDisplay);
    if (!m_xauthority.isEmpty())
        environment.insert(QStringLiteral("XAUTHORITY"), m_xauthority);
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), qtPlatform);
    return environment;
}

void WaylandCompositor::freeze()
{
    // The compositor's own process (the one that serves its socket), not its keeper; and only a
    // known one: kill(0, ...) would reach the whole process group.
    if (isRunning() && m_compositorPid > 0)
        ::kill(m_compositorPid, SIGSTOP);
}

void WaylandCompositor::thaw()
{
    if (isRunning() && m_compositorPid > 0)
        ::kill(m_compositorPid, SIGCONT);
}

std::map<pid_t, QString> WaylandCompositor::processes() const
{
    // Every process's parent, as /proc shows them now.
    std::multimap<pid_t, pid_t> childrenOf;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold anything, ")" included.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 1).simplified().split(' ');
        if (fields.size() >= 2)
            childrenOf.emplace(pid_t(fields.at(1).toInt()), pid);
    }
    std::map<pid_t, QString> found;
    if (m_process.state() == QProcess::NotRunning)
        return found;
    std::vector<pid_t> next { pid_t(m_process.processId()) };
    if (m_bus.state() != QProcess::NotRunning)
        next.push_back(pid_t(m_bus.processId()));
    while (!next.empty()) {
        const pid_t pid = next.back();
        next.pop_back();
        QFile name(QStringLiteral("/proc/%1/comm").arg(pid));
        found[pid] = name.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(name.readAll()).trimmed() : QString();
        const auto [first, last] = childrenOf.equal_range(pid);
        for (auto it = first; it != last; ++it)
            next.push_back(it->second);
    }
    return found;
}

QString WaylandCompositor::log()
{
    m_output += QString::fromLocal8Bit(m_process.readAll());
    return m_output;
}

} // namespace quorvane::test

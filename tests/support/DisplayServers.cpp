#include "tests/support/DisplayServers.h"

#include "tests/support/EndsWithTheTest.h"
#include "tests/support/RunTask.h"
#include "tests/support/XvfbDisplay.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QStandardPaths>

#include <csignal>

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
    const bool started = kind == Kind::weston ? compositor->startWeston(whyNot) : compositor->startKwin(whyNot);
    return started ? std::move(compositor) : nullptr;
}

WaylandCompositor::~WaylandCompositor()
{
    thaw();
    endProcess(m_process);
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
    endWithTheTest(m_process);
    // No idle time: the desktop shell would otherwise lock the screen in the middle of a long run.
    m_process.start(weston,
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
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Its own session: no bus (where it would claim the desktop's names), no outer display.
    for (const char *name : { "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DISPLAY", "QT_QPA_PLATFORM",
             "DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME" })
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    environment.insert(QStringLiteral("HOME"), runtime.filePath(QStringLiteral("home")));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    endWithTheTest(m_process);
    // kwin starts the program named last once XWayland runs, with both displays in its
    // environment: `env` prints them.
    m_process.start(copy,
        { QStringLiteral("--virtual"), QStringLiteral("--xwayland"), QStringLiteral("--no-lockscreen"),
            QStringLiteral("--socket"), QLatin1String(socketName), QStringLiteral("--width"), QStringLiteral("640"),
            QStringLiteral("--height"), QStringLiteral("480"), env });
    return awaitReady(QStringLiteral("(?m)^DISPLAY=(:\\d+)$"), whyNot);
}

bool WaylandCompositor::awaitReady(const QString &xwaylandPattern, QString &whyNot)
{
    const QRegularExpression pattern(xwaylandPattern);
    const QString socket = QString::fromUtf8(socketPath());
    waitUntil(
        [&]() {
            m_output += QString::fromLocal8Bit(m_process.readAll());
            const QRegularExpressionMatch match = pattern.match(m_output);
            if (match.hasMatch() && QFile::exists(socket))
                m_xwaylandDisplay = match.captured(1);
            return !m_xwaylandDisplay.isEmpty() || m_process.state() == QProcess::NotRunning;
        },
        60s);
    if (!m_xwaylandDisplay.isEmpty())
        return true;
    whyNot = QStringLiteral("the compositor did not start (%1); its output:\n%2")
                 .arg(m_process.state() == QProcess::NotRunning ? QStringLiteral("it ended")
                                                                : QStringLiteral("no XWayland display within 60 s"),
                     m_output.right(3000));
    endProcess(m_process);
    return false;
}

QByteArray WaylandCompositor::socketPath() const
{
    return QDir(m_runtime.path()).filePath(QLatin1String(socketName)).toUtf8();
}

QProcessEnvironment WaylandCompositor::clientEnvironment(const QString &qtPlatform) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("WAYLAND_SOCKET"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QLatin1String(socketName));
    environment.insert(QStringLiteral("DISPLAY"), m_xwaylandDisplay);
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), qtPlatform);
    return environment;
}

void WaylandCompositor::freeze()
{
    // Only a running process: kill(0, ...) would reach the whole process group.
    if (isRunning())
        ::kill(pid_t(m_process.processId()), SIGSTOP);
}

void WaylandCompositor::thaw()
{
    if (isRunning())
        ::kill(pid_t(m_process.processId()), SIGCONT);
}

QString WaylandCompositor::log()
{
    m_output += QString::fromLocal8Bit(m_process.readAll());
    return m_output;
}

} // namespace quorvane::test

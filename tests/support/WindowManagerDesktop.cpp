/*
 * Runs test cases under a real X desktop: an X display with openbox as its window manager. start
 * checks for the tools, starts the display and launches openbox with a start-up command that
 * touches a file, then waits for that file as its sign of readiness. environment builds what a
 * child process needs to use this display, including a marker variable. runCases starts this same
 * test program with that environment and a gtest filter, and runsUnderOne lets such a child tell
 * it is inside the desktop. The destructor stops openbox.
 */
#include "tests/support/WindowManagerDesktop.h"

#include "tests/support/EndsWithTheTest.h"
#include "tests/support/RunTask.h"

#include "platform/linux/X11WindowFrames.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QWindow>

namespace quorvane::test {

using namespace std::chrono_literals;

WindowManagerDesktop::~WindowManagerDesktop()
{
    // Nothing to stop when openbox never started or has exited.
    if (m_manager.state() == QProcess::NotRunning)
        return;
    // Openbox gets 5 s to exit on terminate before it is killed.
    m_manager.terminate();
    if (!m_manager.waitForFinished(5000))
        m_manager.kill();
    m_manager.waitForFinished(5000);
}

QString WindowManagerDesktop::missingTools()
{
    if (!XvfbDisplay::isAvailable() || QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
        return QStringLiteral("Xvfb and openbox are not installed (scripts/install-deps installs them)");
    return {};
}

bool WindowManagerDesktop::start(QSize size, QString &whyNot)
{
    // Every false return leaves the reason in whyNot.
    if (whyNot = missingTools(); !whyNot.isEmpty())
        return false;
    if (!m_runtime.isValid() || !m_display.start(size)) {
        whyNot = QStringLiteral("no X server could be started");
        return false;
    }
    // The window manager says it is ready by running its start-up command.
    const QString ready = m_runtime.filePath(QStringLiteral("window-manager-ready"));
    QProcessEnvironment manager = environment();
    // The marker is dropped for openbox, so only the processes started with environment() carry
    // it.
    manager.remove(marker);
    m_manager.setProcessEnvironment(manager);
    endWithTheTest(m_manager);
    m_manager.start(QStandardPaths::findExecutable(QStringLiteral("openbox")),
        { QStringLiteral("--sm-disable"), QStringLiteral("--startup"), QStringLiteral("touch ") + ready });
    // The wait ends early if openbox exits. The second exists check tells readiness apart from
    // that exit or a 90 s time-out.
    if (waitUntil([&]() { return QFile::exists(ready) || m_manager.state() == QProcess::NotRunning; }, 90s)
        && QFile::exists(ready))
        return true;
    // Openbox's standard error goes into the reason.
    whyNot = QStringLiteral("the window manager did not start: %1")
                 .arg(QString::fromUtf8(m_manager.readAllStandardError()));
    return false;
}

QProcessEnvironment WindowManagerDesktop::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display.name());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    // Dropping the Wayland display and forcing xcb makes Qt in the child connect to this X
    // display.
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(screenDisplay);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(marker, QStringLiteral("1"));
    return environment;
}

bool WindowManagerDesktop::caughtUp()
{
    // The question: the frame a window never shown would get.
    QWindow neverShown;
    // create() makes a native window without showing it.
    neverShown.create();
    // True only when the window manager answers within 30 s.
    return platform::X11WindowFrames::askWindowManager(neverShown, 30s).has_value();
}

bool WindowManagerDesktop::runsUnderOne()
{
    // Both must hold: the marker from environment() and Qt actually running on xcb.
    return qEnvironmentVariable(qPrintable(marker)) == QLatin1String("1")
        && QGuiApplication::platformName() == QLatin1String("xcb");
}

void WindowManagerDesktop::runCases(const QProcessEnvironment &environment, const QString &filter, int cases)
{
    QProcess copy;
    copy.setProcessEnvironment(environment);
    copy.setProcessChannelMode(QProcess::MergedChannels);
    endWithTheTest(copy);
    // The child runs this same binary restricted by the gtest filter.
    copy.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--gtest_filter=") + filter });
    // The event loop runs meanwhile: a desktop started in this process is read from as it writes,
    // and never stops on a full pipe.
    QByteArray output;
    // Output is read inside the loop so the child never blocks on a full pipe.
    const bool finished = waitUntil(
        [&]() {
            output += copy.readAll();
            return copy.state() == QProcess::NotRunning;
        },
        240s);
    output += copy.readAll();
    ASSERT_TRUE(finished) << "the cases did not finish: " << output.constData();
    // With cases 3, passing requires exit code 0, a "[  PASSED  ] 3 test" line and no skipped
    // case, so a skip counts as a failure.
    const bool passed = copy.exitStatus() == QProcess::NormalExit && copy.exitCode() == 0
        && output.contains(QStringLiteral("[  PASSED  ] %1 test").arg(cases).toUtf8())
        && !output.contains("[  SKIPPED ]");
    EXPECT_TRUE(passed) << output.constData();
}

} // namespace quorvane::test

#include "tests/support/XvfbDisplay.h"

#include "tests/support/EndsWithTheTest.h"
#include "tests/support/RunTask.h"

#include <QStandardPaths>

namespace quorvane::test {

using namespace std::chrono_literals;

XvfbDisplay::~XvfbDisplay()
{
    if (m_server.state() == QProcess::NotRunning)
        return;
    m_server.terminate();
    if (!m_server.waitForFinished(5000))
        m_server.kill();
    m_server.waitForFinished(5000);
}

bool XvfbDisplay::isAvailable()
{
    return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty();
}

bool XvfbDisplay::start(QSize size)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        return false;
    // The server picks a free display number itself and writes it to its standard output once it
    // listens: tests (or checkouts) starting servers at the same moment can never share one, as
    // they could when each probed for a free number and then started a server on it.
    endWithTheTest(m_server);
    m_server.start(xvfb,
        { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
            QStringLiteral("-screen"), QStringLiteral("0"),
            QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()) });
    // It says so only once it has compiled its keymap (a program of its own), which on a loaded
    // machine with a few servers starting at once took 25 s.
    QByteArray output;
    waitUntil(
        [&]() {
            output += m_server.readAllStandardOutput();
            return output.contains('\n') || m_server.state() == QProcess::NotRunning;
        },
        90s);
    bool ok = false;
    const int display = output.trimmed().toInt(&ok);
    if (!ok || m_server.state() != QProcess::Running)
        return false;
    m_display = display;
    return true;
}

} // namespace quorvane::test

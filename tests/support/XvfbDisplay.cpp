#include "tests/support/XvfbDisplay.h"

#include "tests/support/RunTask.h"

#include <QFile>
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

bool XvfbDisplay::start()
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        return false;
    for (int candidate = 200; candidate < 260; ++candidate) {
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(candidate);
        if (QFile::exists(socket) || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(candidate)))
            continue;
        m_server.start(xvfb,
            { QStringLiteral(":%1").arg(candidate), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1024x768x24") });
        const bool up
            = waitUntil([&]() { return QFile::exists(socket) || m_server.state() == QProcess::NotRunning; }, 20s);
        if (up && m_server.state() == QProcess::Running) {
            m_display = candidate;
            return true;
        }
        m_server.waitForFinished(1000);
    }
    return false;
}

} // namespace quorvane::test

#pragma once

#include <QProcess>
#include <QSize>
#include <QString>

namespace quorvane::test {

/// A private X server (Xvfb) on a display number nobody uses, for the tests that need a real
/// window system; stopped when this goes away.
class XvfbDisplay
{
public:
    XvfbDisplay() = default;
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay &) = delete;
    XvfbDisplay &operator=(const XvfbDisplay &) = delete;

    /// Whether Xvfb is installed.
    [[nodiscard]] static bool isAvailable();
    /// Starts the server with one screen of `size`; false when none could be started.
    [[nodiscard]] bool start(QSize size = QSize(1024, 768));
    /// ":N" once started.
    [[nodiscard]] QString name() const { return m_display < 0 ? QString() : QStringLiteral(":%1").arg(m_display); }

private:
    QProcess m_server;
    int m_display = -1;
};

} // namespace quorvane::test

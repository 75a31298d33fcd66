#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace quorvane::test {

class XvfbDisplay;

/// A Wayland compositor with XWayland, started for one test in a runtime directory of its own and
/// ended with the object: weston on its X11 backend inside Xvfb, or kwin on its virtual output.
class WaylandCompositor
{
public:
    enum class Kind { weston, kwin };

    /// Starts one; null, with `whyNot` saying why, when this machine cannot run it.
    [[nodiscard]] static std::unique_ptr<WaylandCompositor> start(Kind kind, QString &whyNot);
    ~WaylandCompositor();
    WaylandCompositor(const WaylandCompositor &) = delete;
    WaylandCompositor &operator=(const WaylandCompositor &) = delete;

    /// The full path of the compositor's socket (usable whatever XDG_RUNTIME_DIR says).
    [[nodiscard]] QByteArray socketPath() const;
    /// The environment of a program on this desktop, running on the Qt platform `qtPlatform`
    /// ("wayland" or "xcb", the latter through XWayland).
    [[nodiscard]] QProcessEnvironment clientEnvironment(const QString &qtPlatform) const;
    /// XWayland's display (":N").
    [[nodiscard]] QByteArray x11Display() const { return m_xwaylandDisplay.toLatin1(); }
    /// What the compositor printed so far.
    [[nodiscard]] QString log();
    /// Whether the compositor still runs.
    [[nodiscard]] bool isRunning() const { return m_process.state() == QProcess::Running; }
    /// Stops the compositor's process where it stands (it answers no client) and lets it go on.
    void freeze();
    void thaw();

private:
    WaylandCompositor() = default;
    bool startWeston(QString &whyNot);
    bool startKwin(QString &whyNot);
    /// Waits for the socket and for `xwaylandPattern` (one capture: the display) in the output.
    bool awaitReady(const QString &xwaylandPattern, QString &whyNot);

    QTemporaryDir m_runtime;
    std::unique_ptr<XvfbDisplay> m_xvfb;
    QProcess m_process;
    QString m_output;
    QString m_xwaylandDisplay;
};

} // namespace quorvane::test

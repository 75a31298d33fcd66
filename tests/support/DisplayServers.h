#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <map>
#include <memory>

#include <sys/types.h>

namespace quorvane::test {

class XvfbDisplay;

/// A Wayland compositor with XWayland, started for one test in a runtime directory of its own and
/// ended with the object, XWayland and every other process it started included: weston on its X11
/// backend inside Xvfb, kwin on its virtual output, mutter (GNOME's) or sway (a wlroots desktop)
/// headless.
class WaylandCompositor
{
public:
    enum class Kind { weston, kwin, mutter, sway };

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
    /// The X server weston shows its output in (":N"), where a pointer moved over that window is
    /// weston's own, as a user's; empty for the other compositors.
    [[nodiscard]] QByteArray hostDisplay() const;
    /// The file with the cookie XWayland asks of X11 programs, or empty where it asks none.
    [[nodiscard]] QByteArray x11Authority() const { return m_xauthority.toLocal8Bit(); }
    /// What the compositor printed so far.
    [[nodiscard]] QString log();
    /// Whether the compositor still runs.
    [[nodiscard]] bool isRunning() const { return m_process.state() == QProcess::Running; }
    /// The processes started for it that run now, by process id with their names: the compositor,
    /// XWayland, and whatever else they started in turn.
    [[nodiscard]] std::map<pid_t, QString> processes() const;
    /// Stops the compositor's process where it stands (it answers no client) and lets it go on.
    void freeze();
    void thaw();

private:
    WaylandCompositor() = default;
    bool startWeston(QString &whyNot);
    bool startKwin(QString &whyNot);
    bool startMutter(QString &whyNot);
    bool startSway(QString &whyNot);
    /// The environment of the compositor itself: its own runtime directory and home, no outer
    /// display, bus or settings.
    QProcessEnvironment ownEnvironment() const;
    /// Waits for the socket and for `xwaylandPattern` (one capture: the display) in the output.
    bool awaitReady(const QString &xwaylandPattern, QString &whyNot);
    /// Gives mutter's seat a keyboard through its remote-desktop interface: without one it hands
    /// the clipboard to no Wayland program.
    bool addMutterKeyboard(QString &whyNot);

    QTemporaryDir m_runtime;
    std::unique_ptr<XvfbDisplay> m_xvfb;
    QProcess m_bus;
    QString m_busConnection;
    QProcess m_process;
    QString m_output;
    QString m_socketName;
    QString m_xwaylandDisplay;
    QString m_xauthority;
    /// The compositor's own process; `m_process` is its keeper.
    pid_t m_compositorPid = 0;
};

} // namespace quorvane::test

#pragma once

#include <QList>
#include <QString>

class QWindow;

namespace quorvane::platform {

/// Brings the application and one of its windows to the front, as after the browser handed a
/// sign-in back to the app.
class WindowRaiser
{
public:
    virtual ~WindowRaiser() = default;

    /// Activates the application and raises `preferred`, or without one the window that
    /// `chooseTarget` picks; with no window at all nothing is raised. `activationToken` is the
    /// token the desktop gave the process that received the return (empty when none); the
    /// window system may refuse the raise without it.
    virtual void bringForward(QWindow *preferred, const QString &activationToken) = 0;

    /// One of the application's top-level windows, in the application's window-list order.
    struct Candidate {
        QWindow *window = nullptr;
        bool visible = false;
        bool canTakeFocus = false;
    };
    /// The given window; else the focused window; else the main window; else the first visible
    /// window that can take the focus; else the first visible window; else none.
    [[nodiscard]] static QWindow *chooseTarget(
        QWindow *preferred, QWindow *focused, QWindow *main, const QList<Candidate> &windows);
    /// Takes `window` out of the minimised state, keeping it maximised or full screen if it was:
    /// a raise or an activation request leaves a minimised window where it is.
    static void restoreIfMinimized(QWindow *window);
};

} // namespace quorvane::platform

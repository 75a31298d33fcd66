/*
 * Remembers the last window that had focus. On bringForward, it passes chooseTarget the preferred
 * window, the current focus, the remembered window if it is still visible, and every top-level
 * window with its visibility and focusability, then restores, raises and activates the window
 * chosen.
 */
#include "platform/linux/GuiWindowRaiser.h"

#include <QGuiApplication>
#include <QWindow>

namespace quorvane::platform {

GuiWindowRaiser::GuiWindowRaiser(QObject *parent)
    : QObject(parent)
{
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        m_lastFocused = QGuiApplication::focusWindow();
        connect(app, &QGuiApplication::focusWindowChanged, this, [this](QWindow *window) {
            // Focus moving to no window keeps the old value, so the last focused window is still
            // known after the app loses focus.
            if (window)
                m_lastFocused = window;
        });
    }
}

void GuiWindowRaiser::bringForward(QWindow *preferred, const QString &activationToken)
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    if (!activationToken.isEmpty()) {
        // The token is put in the environment before requestActivate runs.
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
        qputenv("DESKTOP_STARTUP_ID", activationToken.toUtf8());
    }
    QList<Candidate> candidates;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        const Qt::WindowType type = window->type();
        const bool focusable = !window->flags().testFlag(Qt::WindowDoesNotAcceptFocus) && type != Qt::Popup
            && type != Qt::ToolTip && type != Qt::SplashScreen && type != Qt::Desktop;
        candidates.append({ window, window->isVisible(), focusable });
    }
    QWindow *main = m_lastFocused && m_lastFocused->isVisible() ? m_lastFocused.data() : nullptr;
    QWindow *target = chooseTarget(preferred, QGuiApplication::focusWindow(), main, candidates);
    if (!target)
        return;
    restoreIfMinimized(target);
    target->raise();
    target->requestActivate();
}

} // namespace quorvane::platform

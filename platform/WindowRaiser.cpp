/*
 * Holds the two static helpers of WindowRaiser: choosing the window to raise and lifting a window
 * out of the minimised state.
 */
#include "platform/WindowRaiser.h"

#include <QWindow>

namespace quorvane::platform {

QWindow *WindowRaiser::chooseTarget(
    QWindow *preferred, QWindow *focused, QWindow *main, const QList<Candidate> &windows)
{
    if (preferred)
        return preferred;
    if (focused)
        return focused;
    if (main)
        return main;
    // A visible window that can take focus wins over an earlier visible one that cannot; null
    // entries are skipped in both passes.
    for (const Candidate &candidate : windows) {
        if (candidate.window && candidate.visible && candidate.canTakeFocus)
            return candidate.window;
    }
    for (const Candidate &candidate : windows) {
        if (candidate.window && candidate.visible)
            return candidate.window;
    }
    return nullptr;
}

void WindowRaiser::restoreIfMinimized(QWindow *window)
{
    if (window && window->windowStates().testFlag(Qt::WindowMinimized))
        window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
}

} // namespace quorvane::platform

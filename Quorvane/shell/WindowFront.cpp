/*
 * Restores a minimised window by clearing only that state flag, leaving a null or unminimised
 * window alone.
 */
#include "Quorvane/shell/WindowFront.h"

#include <QWidget>

namespace quorvane::WindowFront {

void restore(QWidget *window)
{
    if (window && window->windowState().testFlag(Qt::WindowMinimized))
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
}

} // namespace quorvane::WindowFront

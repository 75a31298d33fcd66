#pragma once

#include <QApplication>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>

namespace quorvane::test {

/// Turns the mouse wheel `notches` towards the user (the page moves up, as to read further) over
/// the middle of `over`, delivered as the desktop delivers it: to its window, from the system. The
/// toolkit passes a wheel event that a widget leaves alone on to the widgets beneath it only when it
/// comes from the system, so one sent straight to `over` would say nothing of what the page does.
inline void turnWheel(QWidget *over, int notches = 1)
{
    QWidget *window = over->window();
    const QPoint middle = over->rect().center();
    QWheelEvent wheel(QPointF(over->mapTo(window, middle)), QPointF(over->mapToGlobal(middle)), QPoint(),
        QPoint(0, -120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    QApplication::instance()->notify(window->windowHandle(), &wheel);
}

} // namespace quorvane::test

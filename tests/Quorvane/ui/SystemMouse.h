#pragma once

#include <QApplication>
#include <QStyleHints>
#include <QWidget>
#include <QWindow>
#include <QtTest/qtestmouse.h>

#include <chrono>

namespace quorvane::test {

/// A mouse whose presses and releases enter the toolkit where the window system's do, stamped with
/// times of their own (no test waits for them). The toolkit itself makes two quick presses at one
/// place a double-click, from those times and places, as it does for a real mouse; events built
/// by hand and sent to a widget would skip that, and say nothing of what quick clicks do.
class SystemMouse
{
public:
    SystemMouse()
        // Well after any click a test made before, so that the first click here pairs with none.
        : m_lastPress(QTest::lastMouseTimestamp + 10 * doubleClickInterval().count())
    { }

    /// The time within which the toolkit pairs two clicks into a double-click.
    [[nodiscard]] static std::chrono::milliseconds doubleClickInterval()
    {
        return std::chrono::milliseconds(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    }

    /// Clicks the left button at `point` of `widget`, `apart` after the previous click began; the
    /// button goes up halfway through.
    void click(QWidget &widget, const QPoint &point, std::chrono::milliseconds apart)
    {
        m_lastPress += apart.count();
        send(widget, point, QEvent::MouseButtonPress, Qt::LeftButton, m_lastPress);
        send(widget, point, QEvent::MouseButtonRelease, Qt::NoButton, m_lastPress + apart.count() / 2);
    }

    /// `count` clicks at `point` of `widget`, each `apart` after the one before.
    void clicks(QWidget &widget, const QPoint &point, int count, std::chrono::milliseconds apart)
    {
        for (int i = 0; i < count; ++i)
            click(widget, point, apart);
    }

private:
    void send(QWidget &widget, const QPoint &point, QEvent::Type type, Qt::MouseButtons buttons, qint64 time)
    {
        QWindow *window = widget.window()->windowHandle();
        const QPointF local = widget.mapTo(widget.window(), point);
        // QtTest's own clicks go on from here: their times never run backwards.
        QTest::lastMouseTimestamp = int(time);
        qt_handleMouseEvent(
            window, local, window->mapToGlobal(local), buttons, Qt::LeftButton, type, Qt::NoModifier, int(time));
        // What the click changed is laid out before the next one, as the event loop does between them.
        QCoreApplication::processEvents();
    }

    qint64 m_lastPress;
};

} // namespace quorvane::test

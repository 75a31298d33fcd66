#include "Quorvane/shell/StatusWindow.h"

#include "Quorvane/shell/MenuBarLabel.h"
#include "Quorvane/ui/WindowFront.h"
#include "Quorvane/ui/WindowPlacement.h"
#include "platform/Screens.h"
#include "platform/WindowFrames.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QWindow>

namespace quorvane {

StatusWindow::StatusWindow(
    MenuBarView::Dependencies deps, platform::Screens &screens, const platform::WindowFrames *frames, QObject *parent)
    : QObject(parent)
    , m_screens(screens)
    , m_frames(frames)
{
    deps.actions = closingFirst(std::move(deps.actions));
    m_view = std::make_unique<MenuBarView>(std::move(deps));
    m_view->installEventFilter(this);
    // Content grows and shrinks with the sections: keep the window beside its anchor and on screen.
    connect(m_view.get(), &MenuBarView::sizeChanged, this, [this]() {
        if (m_view->isVisible() && !m_placing)
            place();
    });
}

StatusWindow::~StatusWindow() = default;

StatusWindowActions StatusWindow::closingFirst(StatusWindowActions actions)
{
    // A popup holds the pointer and keyboard; it goes away before another window or dialog opens.
    auto closeThen = [this](std::function<void()> action) -> std::function<void()> {
        if (!action)
            return {};
        return [this, action = std::move(action)]() {
            if (m_popup)
                close();
            action();
        };
    };
    actions.presentSettings = closeThen(std::move(actions.presentSettings));
    actions.checkForUpdates = closeThen(std::move(actions.checkForUpdates));
    return actions;
}

void StatusWindow::attachTray(MenuBarLabel *tray)
{
    m_tray = tray;
    connect(tray, &MenuBarLabel::clicked, this, [this](const std::optional<QRect> &iconGeometry) {
        presentFromTray(iconGeometry);
        m_openedByIcon = true;
    });
}

void StatusWindow::present()
{
    if (m_tray != nullptr && m_tray->isAvailable())
        presentFromTray(m_tray->iconGeometry());
    else
        presentAsWindow();
}

void StatusWindow::presentIfNoTray()
{
    if (m_tray == nullptr || !m_tray->isAvailable())
        presentAsWindow();
}

void StatusWindow::presentFromTray(const std::optional<QRect> &iconGeometry)
{
    if (!m_popup || !m_view->isVisible()) {
        m_view->hide();
        m_view->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
        m_popup = true;
    }
    m_anchor = iconGeometry;
    m_pointer = m_screens.cursor();
    m_openedByIcon = false;
    place();
    m_view->show();
}

void StatusWindow::presentAsWindow()
{
    if (m_popup || !m_view->isVisible()) {
        m_view->hide();
        m_view->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        m_popup = false;
        m_anchor.reset();
        m_pointer = m_screens.cursor();
        place();
    }
    WindowFront::restore(m_view.get());
    m_view->show();
    m_view->raise();
    m_view->activateWindow();
}

void StatusWindow::close()
{
    m_view->hide();
}

bool StatusWindow::eventFilter(QObject *watched, QEvent *event)
{
    // A window manager that did not say beforehand what frame it puts around the window (or put
    // another one) has framed it now: it is placed again with that frame.
    if (watched == m_view.get() && !m_popup && !m_placing && m_view->isVisible()
        && (event->type() == QEvent::Move || event->type() == QEvent::Resize) && windowFrame() != m_placedFrame)
        place();
    // A press soon after another on the same spot comes as a double click's second: for the icon or
    // the window it lands on, it is a press like any other.
    if (watched == m_view.get() && m_popup
        && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
        const auto *press = static_cast<QMouseEvent *>(event);
        if (takeIconPress(press->button(), press->globalPosition().toPoint()) || passPressOn(*press))
            return true;
    }
    return QObject::eventFilter(watched, event);
}

bool StatusWindow::takeIconPress(Qt::MouseButton button, QPoint globalPos)
{
    if (m_tray == nullptr || QRect(m_view->pos(), m_view->size()).contains(globalPos))
        return false;
    const std::optional<QRect> icon = m_tray->iconGeometry();
    if (!icon || !icon->contains(globalPos))
        return false;
    if (button == Qt::RightButton) {
        closeOnPress();
        m_tray->showContextMenu(globalPos);
        return true;
    }
    if (button != Qt::LeftButton)
        return false;
    if (m_openedByIcon) {
        closeOnPress();
        return true;
    }
    // Opened by the app, perhaps while the pointer was on its way to the icon: the click asked for
    // this window, which stays, as if the click had opened it.
    m_openedByIcon = true;
    return true;
}

bool StatusWindow::passPressOn(const QMouseEvent &press)
{
    const QPoint at = press.globalPosition().toPoint();
    if (QRect(m_view->pos(), m_view->size()).contains(at))
        return false;
    // The toolkit hands such a press on by itself only on some platforms, and only where it could
    // hold the pointer for the popup: elsewhere the first click on Settings after the popup opened
    // by itself did nothing but close it.
    QWidget *target = QApplication::widgetAt(at);
    QWidget *window = target ? target->window() : nullptr;
    if (!window || window == m_view.get() || window->windowFlags().testFlag(Qt::WindowTransparentForInput))
        return false;
    const QWidget *modal = QApplication::activeModalWidget();
    if (modal && modal != window && !modal->isAncestorOf(window))
        return false;
    QWindow *handle = window->windowHandle();
    if (!handle)
        return false;
    closeOnPress();
    if (!window->isActiveWindow()) {
        window->activateWindow();
        window->raise();
    }
    // Handed on now, before whatever the desktop sent after it is taken. A press posted for later
    // came after the moves and the release already queued: it was read at the place the last of
    // them left the pointer (the position a press is made with is the pointer's, shared with the
    // events that follow), and the release, taken first, reached nothing. Handed on now, the
    // target has the press where it was aimed, and the release follows it there.
    const QPointF local = handle->mapFromGlobal(press.globalPosition());
    QMouseEvent replayed(QEvent::MouseButtonPress, local, local, press.globalPosition(), press.button(),
        press.buttons(), press.modifiers(), press.pointingDevice());
    replayed.setTimestamp(press.timestamp());
    QCoreApplication::sendEvent(handle, &replayed);
    return true;
}

void StatusWindow::closeOnPress()
{
    // The press would otherwise be handed on to the window under the pointer once the popup is
    // gone (the icon's menu may by then be there), or a second time where it was handed on.
    m_view->setAttribute(Qt::WA_NoMouseReplay, true);
    close();
    m_view->setAttribute(Qt::WA_NoMouseReplay, false);
}

StatusWindow::Mode StatusWindow::mode() const
{
    if (!m_view->isVisible())
        return Mode::Hidden;
    return m_popup ? Mode::Popup : Mode::Window;
}

void StatusWindow::limitHeight(const platform::ScreenArea *screen, const QMargins &frame)
{
    if (!screen) {
        m_view->setHeightLimit(std::nullopt);
        return;
    }
    // An ordinary window's frame takes from the same height; a popup has none.
    m_view->setHeightLimit(screen->available.height() - std::max(frame.top() + frame.bottom(), 0));
}

QMargins StatusWindow::windowFrame() const
{
    // The native window is made now if need be: a window manager can only say what frame it puts
    // around a window it knows.
    m_view->winId();
    QWindow *handle = m_view->windowHandle();
    if (!handle)
        return {};
    return m_frames ? m_frames->frameMargins(*handle) : handle->frameMargins();
}

void StatusWindow::place()
{
    const QScopedValueRollback placing(m_placing, true);
    const QList<platform::ScreenArea> screens = m_screens.screens();
    const auto screenAt = [&screens](int index) { return index >= 0 ? &screens[index] : nullptr; };
    if (m_popup) {
        limitHeight(screenAt(WindowPlacement::anchorScreen(m_anchor, m_pointer, screens)), {});
        // A popup has no frame: its place is that of its content. (A move would still add the
        // frame of the ordinary window it may have been before.)
        m_view->setGeometry(WindowPlacement::besideAnchor(m_view->size(), m_anchor, m_pointer, screens));
        return;
    }
    // A window opens centred on the pointer's screen and afterwards stays where the user put it,
    // only kept on the screen as it grows. What is kept there is its frame; what is set is its
    // content's rectangle, inside the frame (where the frame goes before the window manager has put
    // it around the window is for the window manager to say, not the toolkit).
    m_placedFrame = windowFrame();
    const auto framed = [this]() { return m_view->geometry().marginsAdded(m_placedFrame); };
    const int index = WindowPlacement::screenAt(screens, m_view->isVisible() ? framed().center() : m_pointer);
    limitHeight(screenAt(index), m_placedFrame);
    if (index < 0)
        return;
    const QRect available = screens[index].available;
    QRect frame = framed();
    if (!m_view->isVisible())
        frame.moveCenter(available.center());
    m_view->setGeometry(WindowPlacement::keptInside(frame, available).marginsRemoved(m_placedFrame));
}

} // namespace quorvane

#include "Quorvane/shell/StatusWindow.h"

#include "Quorvane/shell/MenuBarLabel.h"
#include "Quorvane/shell/WindowFront.h"
#include "Quorvane/shell/WindowPlacement.h"
#include "platform/Screens.h"

namespace quorvane {

StatusWindow::StatusWindow(MenuBarView::Dependencies deps, platform::Screens &screens, QObject *parent)
    : QObject(parent)
    , m_screens(screens)
{
    deps.actions = closingFirst(std::move(deps.actions));
    m_view = std::make_unique<MenuBarView>(std::move(deps));
    // Content grows and shrinks with the sections: keep the window beside its anchor and on screen.
    connect(m_view.get(), &MenuBarView::sizeChanged, this, [this]() {
        if (m_view->isVisible())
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
    connect(tray, &MenuBarLabel::clicked, this, &StatusWindow::presentFromTray);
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

StatusWindow::Mode StatusWindow::mode() const
{
    if (!m_view->isVisible())
        return Mode::Hidden;
    return m_popup ? Mode::Popup : Mode::Window;
}

void StatusWindow::place()
{
    const QList<platform::ScreenArea> screens = m_screens.screens();
    if (m_popup) {
        m_view->move(WindowPlacement::besideAnchor(m_view->size(), m_anchor, m_pointer, screens).topLeft());
        return;
    }
    // A window opens centred on the pointer's screen and afterwards stays where the user put it,
    // only kept on the screen as it grows.
    const QRect current(m_view->pos(), m_view->size());
    const int index = WindowPlacement::screenAt(screens, m_view->isVisible() ? current.center() : m_pointer);
    if (index < 0)
        return;
    const QRect available = screens[index].available;
    QRect frame = current;
    if (!m_view->isVisible())
        frame.moveCenter(available.center());
    m_view->move(WindowPlacement::keptInside(frame, available).topLeft());
}

} // namespace quorvane

#pragma once

#include "Quorvane/shell/MenuBarView.h"

#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QRect>

#include <memory>
#include <optional>

class QMouseEvent;

namespace quorvane {

namespace platform {
class Screens;
class WindowFrames;
struct ScreenArea;
} // namespace platform

class MenuBarLabel;

/// Presents the status window: as a popup beside the tray icon when the desktop has a tray, as
/// an ordinary window when it has none, so the app can always be reached.
///
/// The popup holds the pointer while it is open, so a click on the tray icon reaches the popup and
/// not the icon. Where the tray host says where the icon is, such a click is handled here as the
/// icon's: a right click closes the popup and opens the tray menu; a left click closes a popup that
/// a click on the icon opened, and keeps one the app opened by itself (after onboarding, say),
/// which the user may not have seen appear. A press on another of the app's windows closes the
/// popup and reaches what it was aimed at (a Settings tab, a button), as if no popup had been open.
///
/// The window never passes the usable height of its screen, nor does the frame a window manager
/// puts around it as an ordinary window: its sections scroll instead.
class StatusWindow : public QObject
{
    Q_OBJECT
public:
    enum class Mode { Hidden, Popup, Window };

    /// `frames` null: an ordinary window's frame is what the toolkit knows of it.
    StatusWindow(MenuBarView::Dependencies deps, platform::Screens &screens,
        const platform::WindowFrames *frames = nullptr, QObject *parent = nullptr);
    ~StatusWindow() override;

    /// The tray icon whose clicks open the window and whose place it opens beside.
    void attachTray(MenuBarLabel *tray);
    /// Opens the window the way the desktop allows: beside the tray icon, else as a window.
    void present();
    /// At an interactive launch: without a tray the window is the only way into the app, so it opens.
    void presentIfNoTray();
    /// The popup beside the tray icon (or the pointer, when the tray does not say where it is).
    void presentFromTray(const std::optional<QRect> &iconGeometry);
    /// An ordinary window on the screen under the pointer, raised and activated.
    void presentAsWindow();
    void close();

    [[nodiscard]] Mode mode() const;
    [[nodiscard]] MenuBarView *view() const { return m_view.get(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();
    /// A press on the tray icon that the open popup received; true when it was the icon's.
    bool takeIconPress(Qt::MouseButton button, QPoint globalPos);
    /// A press outside the popup on another window of the app: the popup closes and the press is
    /// handed to that window. True when it was.
    bool passPressOn(const QMouseEvent &press);
    /// Closes the popup without the toolkit handing the press that closed it on to what lies
    /// under it.
    void closeOnPress();
    /// Gives the window the height of the screen it opens on, less its frame's, as its limit.
    void limitHeight(const platform::ScreenArea *screen, const QMargins &frame);
    /// The margins of the frame around the ordinary window.
    [[nodiscard]] QMargins windowFrame() const;
    [[nodiscard]] StatusWindowActions closingFirst(StatusWindowActions actions);

    platform::Screens &m_screens;
    const platform::WindowFrames *m_frames;
    std::unique_ptr<MenuBarView> m_view;
    MenuBarLabel *m_tray = nullptr;
    bool m_popup = false;
    /// The popup shown was opened by a click on the tray icon (not by the app itself).
    bool m_openedByIcon = false;
    std::optional<QRect> m_anchor;
    QPoint m_pointer;
    /// While placing: the size it sets may change again, which is not placed anew.
    bool m_placing = false;
    /// The frame the ordinary window was last placed with; placed again once it turns out another.
    QMargins m_placedFrame;
};

} // namespace quorvane

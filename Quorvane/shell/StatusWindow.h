#pragma once

#include "Quorvane/shell/MenuBarView.h"

#include <QObject>
#include <QPoint>
#include <QRect>

#include <memory>
#include <optional>

namespace quorvane {

namespace platform {
class Screens;
} // namespace platform

class MenuBarLabel;

/// Presents the status window: as a popup beside the tray icon when the desktop has a tray, as
/// an ordinary window when it has none, so the app can always be reached.
class StatusWindow : public QObject
{
    Q_OBJECT
public:
    enum class Mode { Hidden, Popup, Window };

    StatusWindow(MenuBarView::Dependencies deps, platform::Screens &screens, QObject *parent = nullptr);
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

private:
    void place();
    [[nodiscard]] StatusWindowActions closingFirst(StatusWindowActions actions);

    platform::Screens &m_screens;
    std::unique_ptr<MenuBarView> m_view;
    MenuBarLabel *m_tray = nullptr;
    bool m_popup = false;
    std::optional<QRect> m_anchor;
    QPoint m_pointer;
};

} // namespace quorvane

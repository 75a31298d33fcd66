#pragma once

#include "Quorvane/dictation/DictationOrchestrator.h"
#include "Quorvane/shell/RecordingHUDView.h"

#include <QObject>

#include <memory>

namespace quorvane {

namespace platform {
class DesktopCompositing;
class Screens;
} // namespace platform

/// The floating recording panel: shown, without taking focus or clicks, whenever dictation
/// leaves idle, on the screen that holds the pointer, near the bottom of its usable area; hidden
/// when dictation returns to idle. It follows the orchestrator's state signal, so it costs nothing
/// while idle. On a desktop that does not blend translucent windows it is cut to its capsule.
/// Where a window cannot be shown without taking the focus (Qt's native Wayland platform) it is
/// never shown: a dictation must not take the focus from the window the user dictates into.
class RecordingHUDWindow : public QObject
{
    Q_OBJECT
public:
    /// How far the capsule's bottom edge sits above the bottom of the usable area.
    static constexpr int bottomDistance = 80;
    /// The panel's window flags: a frameless tool window above the others that takes neither focus
    /// nor mouse input. It bypasses the window manager: on X11 taking no input empties the input
    /// shape of the panel's own window only, and a window manager that put its frame around the
    /// panel (even an invisible one) would take the clicks itself. Unmanaged, the panel is never
    /// given the focus, and it is raised above the others each time it shows.
    static constexpr Qt::WindowFlags panelFlags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
        | Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput | Qt::BypassWindowManagerHint;

    /// `compositing` null: the desktop blends translucent windows. `showsPanel` false: the panel
    /// is never shown (see `showsPanelOn`).
    RecordingHUDWindow(RecordingHUDView::Dependencies deps, platform::Screens &screens,
        const platform::DesktopCompositing *compositing = nullptr, bool showsPanel = true, QObject *parent = nullptr);

    /// Whether the panel can be shown on the display platform `platformName`
    /// (QGuiApplication::platformName()) without taking the focus. Wayland lets a program neither
    /// ask for that nor place its window, and compositors give the focus to a new window (kwin
    /// and mutter do, whatever the window asks): there it cannot.
    [[nodiscard]] static bool showsPanelOn(const QString &platformName);
    ~RecordingHUDWindow() override;

    /// Creates the panel (hidden) and starts following the state; does nothing the second time.
    void installIfNeeded();
    /// The panel, once installed.
    [[nodiscard]] RecordingHUDView *panel() const { return m_panel.get(); }

private:
    void follow();

    RecordingHUDView::Dependencies m_deps;
    platform::Screens &m_screens;
    const platform::DesktopCompositing *m_compositing;
    bool m_showsPanel;
    std::unique_ptr<RecordingHUDView> m_panel;
    DictationOrchestrator::State m_last = DictationOrchestrator::Idle {};
};

} // namespace quorvane

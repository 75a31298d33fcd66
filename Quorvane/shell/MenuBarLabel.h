#pragma once

#include "Quorvane/dictation/DictationOrchestrator.h"
#include "Quorvane/ui/FrameTicker.h"

#include <QIcon>
#include <QList>
#include <QObject>
#include <QRect>
#include <QSystemTrayIcon>

#include <functional>
#include <optional>

class QMenu;

namespace quorvane {

class KeyboardAccessStatus;

/// The tray icon: the app's icon, pulsing while a dictation records or transcribes, with the
/// dictation state as its tool tip. A click asks for the status window.
class MenuBarLabel : public QObject
{
    Q_OBJECT
public:
    /// Eight frames a second at most: every icon change is a message to the tray host.
    static constexpr platform::Duration pulseInterval { 125 };
    /// The icon's opacity through one pulse.
    static constexpr double pulseOpacities[] = { 1.0, 0.82, 0.62, 0.45, 0.35, 0.45, 0.62, 0.82 };

    struct Dependencies {
        DictationOrchestrator *orchestrator = nullptr;
        platform::Scheduler *scheduler = nullptr;
        /// Whether finished dictations are kept in the history.
        std::function<bool()> savedToHistory;
        /// Whether the desktop shows tray icons; QSystemTrayIcon's answer when empty.
        std::function<bool()> trayAvailable;
        /// Whether the dictation key can be read; when absent it always can.
        KeyboardAccessStatus *keyboardAccess = nullptr;
        /// Where the tray host shows the icon; QSystemTrayIcon's answer when empty.
        std::function<std::optional<QRect>()> iconGeometry = {};
    };

    explicit MenuBarLabel(Dependencies deps, QObject *parent = nullptr);
    ~MenuBarLabel() override;

    /// Puts the icon in the tray.
    void show();
    /// The menu the tray shows on a right click (or on any click, with some tray hosts).
    void setContextMenu(QMenu *menu);
    /// Opens that menu at `globalPos`, as a right click on the icon does.
    void showContextMenu(QPoint globalPos);

    [[nodiscard]] bool isAvailable() const;
    /// Where the icon is on the desktop, when the tray host says.
    [[nodiscard]] std::optional<QRect> iconGeometry() const;
    [[nodiscard]] QString toolTip() const { return m_tray.toolTip(); }
    [[nodiscard]] bool isPulsing() const { return m_pulse.isRunning(); }
    /// The pulse frame shown now (0 when still).
    [[nodiscard]] int frame() const { return m_frame; }
    [[nodiscard]] QSystemTrayIcon &trayIcon() { return m_tray; }

Q_SIGNALS:
    /// The icon was clicked; `iconGeometry` is absent when the tray host does not report it.
    void clicked(std::optional<QRect> iconGeometry);

private:
    void refresh();
    void showFrame(int frame);

    Dependencies m_deps;
    QSystemTrayIcon m_tray;
    QList<QIcon> m_frames;
    FrameTicker m_pulse;
    int m_frame = 0;
};

} // namespace quorvane

/*
 * Owns the floating HUD window and shows, places and hides it as the orchestrator's state changes.
 * installIfNeeded creates the view once. When the panel may be shown, it also connects follow to
 * the state signal. follow acts only when the stage changes: it hides the panel at idle, and
 * otherwise places the capsule on the pointer's screen and shows it.
 */
#include "Quorvane/shell/RecordingHUDWindow.h"

#include "Quorvane/diagnostics/Log.h"
#include "Quorvane/shell/DictationStatusText.h"
#include "Quorvane/ui/WindowPlacement.h"
#include "platform/DesktopCompositing.h"
#include "platform/Screens.h"

namespace quorvane {

RecordingHUDWindow::RecordingHUDWindow(RecordingHUDView::Dependencies deps, platform::Screens &screens,
    const platform::DesktopCompositing *compositing, bool showsPanel, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
    , m_screens(screens)
    , m_compositing(compositing)
    , m_showsPanel(showsPanel)
{ }

RecordingHUDWindow::~RecordingHUDWindow() = default;

bool RecordingHUDWindow::showsPanelOn(const QString &platformName)
{
    // Any platform name beginning with "wayland" counts, so every variant of the native Wayland
    // platform is covered.
    return !platformName.startsWith(QLatin1String("wayland"));
}

void RecordingHUDWindow::installIfNeeded()
{
    if (m_panel)
        return;
    // The view is created even when it will never be shown, so panel() is non-null after the first
    // call.
    m_panel = std::make_unique<RecordingHUDView>(m_deps);
    m_panel->setWindowFlags(panelFlags);
    m_panel->setAttribute(Qt::WA_ShowWithoutActivating);
    m_panel->setAttribute(Qt::WA_TranslucentBackground);
    m_panel->setWindowTitle(QStringLiteral("Quorvane"));
    if (!m_showsPanel) {
        Log::info(QStringLiteral("launch"),
            QStringLiteral("installIfNeeded: the recording panel stays hidden on the native Wayland platform, where "
                           "showing it would take the focus; dictations show their progress in the tray icon"));
        return;
    }
    connect(m_deps.orchestrator, &DictationOrchestrator::stateChanged, this, &RecordingHUDWindow::follow);
    follow();
}

void RecordingHUDWindow::follow()
{
    const DictationOrchestrator::State current = m_deps.orchestrator->state();
    // A new state within the same stage is ignored, so repeated signals neither move nor re-raise
    // the panel.
    if (DictationStatusText::sameStage(m_last, current))
        return;
    m_last = current;
    if (std::holds_alternative<DictationOrchestrator::Idle>(current)) {
        m_panel->hide();
        return;
    }
    const QList<platform::ScreenArea> screens = m_screens.screens();
    const int index = WindowPlacement::screenAt(screens, m_screens.cursor());
    // Without a screen the panel shows where it last was.
    // The placement is the capsule's; the window around it is larger by the shadow's margin.
    if (index >= 0)
        m_panel->move(WindowPlacement::hudOrigin(screens[index].available, RecordingHUDView::panelSize, bottomDistance)
            - RecordingHUDView::capsuleRect().topLeft());
    // The panel is shaped only when a compositing monitor was given and reports inactive; with a
    // null monitor, blending is assumed.
    m_panel->setShapedToCapsule(m_compositing && !m_compositing->isActive());
    m_panel->show();
    m_panel->raise();
}

} // namespace quorvane

/*
 * Shows the app's tray icon. Its tool tip follows the dictation state and keyboard problems, and
 * the icon pulses while a dictation is in progress. The constructor renders one faded icon per
 * pulse opacity, and the scheduler's pulse steps through them in a loop. refresh runs on every
 * orchestrator state change and keyboard access change: it sets the tool tip and starts or stops
 * the pulse. Clicks and double-clicks are passed on through clicked, with the icon's geometry when
 * it is known.
 */
#include "Quorvane/shell/MenuBarLabel.h"

#include "Quorvane/shell/DictationStatusText.h"
#include "Quorvane/shell/KeyboardAccessStatus.h"
#include "Quorvane/ui/Theme.h"

#include <QMenu>
#include <QPainter>

#include <iterator>

namespace quorvane {

namespace {

// m_frames gets one icon per opacity, so the modulo in the pulse keeps indices in range. With four
// opacities, frame 3 wraps to 0.
constexpr int frameCount = int(std::size(MenuBarLabel::pulseOpacities));

// The icon at one opacity, at the sizes tray hosts ask for.
QIcon fadedIcon(const QIcon &base, double opacity)
{
    QIcon icon;
    // Each size is drawn on its own, so a tray host can take a matching pixmap instead of scaling
    // another one.
    for (int size : { 16, 18, 22, 24, 32, 36, 44, 48, 64 }) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setOpacity(opacity);
        painter.drawPixmap(0, 0, base.pixmap(size, size));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

MenuBarLabel::MenuBarLabel(Dependencies deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
    , m_pulse(*m_deps.scheduler, pulseInterval, [this]() { showFrame((m_frame + 1) % frameCount); })
{
    const QIcon base = Theme::trayIcon();
    for (double opacity : pulseOpacities)
        m_frames.append(fadedIcon(base, opacity));
    m_tray.setIcon(m_frames.first());

    connect(&m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only plain clicks and double-clicks are reported; context-menu requests go to the menu
        // instead.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            Q_EMIT clicked(iconGeometry());
    });
    connect(m_deps.orchestrator, &DictationOrchestrator::stateChanged, this, &MenuBarLabel::refresh);
    if (m_deps.keyboardAccess)
        connect(m_deps.keyboardAccess, &KeyboardAccessStatus::changed, this, &MenuBarLabel::refresh);
    refresh();
}

MenuBarLabel::~MenuBarLabel() = default;

void MenuBarLabel::show()
{
    m_tray.show();
    refresh();
}

void MenuBarLabel::setContextMenu(QMenu *menu)
{
    m_tray.setContextMenu(menu);
}

void MenuBarLabel::showContextMenu(QPoint globalPos)
{
    if (QMenu *menu = m_tray.contextMenu())
        menu->popup(globalPos);
}

bool MenuBarLabel::isAvailable() const
{
    // An injected check, when given, replaces Qt's own tray availability test.
    return m_deps.trayAvailable ? m_deps.trayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
}

std::optional<QRect> MenuBarLabel::iconGeometry() const
{
    if (m_deps.iconGeometry)
        return m_deps.iconGeometry();
    const QRect geometry = m_tray.geometry();
    // An invalid or empty rectangle gives nothing rather than a misleading position.
    if (!geometry.isValid() || geometry.isEmpty())
        return std::nullopt;
    return geometry;
}

void MenuBarLabel::refresh()
{
    const DictationOrchestrator::State &state = m_deps.orchestrator->state();
    const bool saved = m_deps.savedToHistory && m_deps.savedToHistory();
    const std::optional<QString> keyProblem
        = m_deps.keyboardAccess ? m_deps.keyboardAccess->trayLabel(state) : std::nullopt;
    // A keyboard problem's label wins over the normal state label.
    m_tray.setToolTip(keyProblem.value_or(DictationStatusText::trayLabel(state, saved)));
    // The pulse runs only while someone can see it: the icon is shown and a tray hosts it.
    const bool pulse = DictationStatusText::isInProgress(state) && m_tray.isVisible() && isAvailable();
    m_pulse.setRunning(pulse);
    // Stopping shows frame 0, the first opacity, the same icon the constructor sets.
    if (!pulse)
        showFrame(0);
}

void MenuBarLabel::showFrame(int frame)
{
    // A frame already shown is not set again, so idle refreshes cost no icon update.
    if (frame == m_frame)
        return;
    m_frame = frame;
    m_tray.setIcon(m_frames[frame]);
}

} // namespace quorvane

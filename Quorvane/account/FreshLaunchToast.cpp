/*
 * Slides a small notice into the bottom trailing corner of a transparent overlay that covers its
 * parent, after the account bridge reports a launch-time restore. The constructor builds the
 * notice and listens to the bridge. The overlay's own non-spontaneous show and the bridge's change
 * signal both lead to maybePresent, which consumes the flag and schedules the dismissal.
 * setNoticeShown starts animateTo, which resets the interpolation and starts the frame ticker.
 * Each frame, advance moves m_appearance, and applyAppearance turns it into position and opacity.
 * The parent's event filter keeps the overlay the size of the parent.
 */
#include "Quorvane/account/FreshLaunchToast.h"

#include "Quorvane/account/TrelvoAccountBridge.h"
#include "Quorvane/shell/Theme.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>

#include <algorithm>

namespace quorvane {

namespace {

// About sixty frames a second while the notice moves; nothing ticks otherwise.
constexpr platform::Duration frameInterval { 16 };

// Builds a style-sheet colour from the integer channels, so alpha is written as 0–255 rather than
// as a fraction.
QString rgba(const QColor &colour)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alpha());
}

} // namespace

FreshLaunchToast::FreshLaunchToast(TrelvoAccountBridge *bridge, platform::Scheduler &scheduler, QWidget *parent)
    : QWidget(parent)
    , m_bridge(bridge)
    , m_scheduler(scheduler)
    , m_frames(scheduler, frameInterval, [this]() { advance(); })
{
    setObjectName(QStringLiteral("freshLaunchToast"));
    // The overlay spans the whole parent, so it must pass clicks through or the content beneath
    // would stop responding.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);

    m_notice = new QWidget(this);
    m_notice->setObjectName(QStringLiteral("freshLaunchToastNotice"));
    m_notice->setAttribute(Qt::WA_StyledBackground);
    m_notice->setStyleSheet(
        QStringLiteral("#freshLaunchToastNotice { background-color: %1; border: 1px solid %2; "
                       "border-radius: 8px; }")
            .arg(rgba(Theme::withAlpha(Qt::black, 0.92)), rgba(Theme::withAlpha(Theme::accent(), 0.32))));
    auto *row = new QHBoxLayout(m_notice);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(10);
    auto *icon = new QLabel(m_notice);
    icon->setObjectName(QStringLiteral("freshLaunchToastIcon"));
    // Passing the device pixel ratio keeps the checkmark sharp on scaled displays.
    icon->setPixmap(Theme::symbolPixmap(Theme::Symbol::Checkmark, Theme::accent(), 14, devicePixelRatioF()));
    auto *text = new QLabel(message, m_notice);
    text->setObjectName(QStringLiteral("freshLaunchToastText"));
    // Plain text keeps the message from being read as rich text markup.
    text->setTextFormat(Qt::PlainText);
    text->setFont(Theme::font(12, QFont::DemiBold));
    QPalette textPalette = text->palette();
    textPalette.setColor(QPalette::WindowText, Theme::withAlpha(Qt::white, 0.92));
    text->setPalette(textPalette);
    row->addWidget(icon);
    row->addWidget(text);

    // Placed by hand, not by a layout: it slides.
    m_fade = new QGraphicsOpacityEffect(m_notice);
    m_notice->setGraphicsEffect(m_fade);
    // The notice stays hidden until an animation starts; applyAppearance at appearance 0 parks it
    // just past the trailing edge.
    m_notice->hide();
    applyAppearance();

    // Without a parent there is nothing to cover or follow, and the overlay keeps its default
    // geometry.
    if (parent) {
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
    // Raised above siblings that already exist so the notice is drawn over the content.
    raise();
    if (bridge) {
        connect(bridge, &TrelvoAccountBridge::didJustRestoreChanged, this, [this]() {
            // Only while visible; a hidden overlay leaves the flag for its next showEvent, or for
            // the bridge's own reset to clear it.
            if (m_bridge && m_bridge->didJustRestore() && isVisible())
                maybePresent();
        });
    }
}

FreshLaunchToast::~FreshLaunchToast()
{
    // The dismissal lambda also checks its QPointer, but cancelling stops the scheduler from
    // holding a dead entry.
    m_scheduler.cancel(m_dismissTimer);
}

void FreshLaunchToast::maybePresent()
{
    // While the notice is up the flag is left untouched, so a restore reported meanwhile can still
    // be seen after the exit.
    if (m_noticeShown)
        return;
    const bool raised = m_bridge && m_bridge->didJustRestore();
    // Cleared whether or not it was raised, so a stale flag cannot trigger a later presentation.
    if (m_bridge)
        m_bridge->setDidJustRestore(false);
    if (!raised)
        return;
    setNoticeShown(true);
    // Drops any dismissal still pending, so each presentation gets its full shownFor from now.
    m_scheduler.cancel(m_dismissTimer);
    QPointer<FreshLaunchToast> self(this);
    m_dismissTimer = m_scheduler.after(shownFor, [self]() {
        if (self)
            self->setNoticeShown(false);
    });
}

void FreshLaunchToast::setNoticeShown(bool shown)
{
    // A repeated value would restart the animation and emit a signal for no change.
    if (m_noticeShown == shown)
        return;
    m_noticeShown = shown;
    // Raised again in case siblings were added above the overlay since construction.
    raise();
    if (shown)
        animateTo(1, entranceDuration, QEasingCurve::OutQuad);
    else
        animateTo(0, exitDuration, QEasingCurve::InQuad);
    Q_EMIT noticeShownChanged();
}

void FreshLaunchToast::animateTo(double target, platform::Duration duration, QEasingCurve::Type curve)
{
    // From wherever the notice is: an exit cut short by a new entrance turns back from there.
    m_from = m_appearance;
    m_to = target;
    m_curve = QEasingCurve(curve);
    m_duration = duration;
    // Progress is counted from this call; m_from already holds the current appearance.
    m_elapsed = platform::Duration { 0 };
    // Shown for the exit as well, since the notice must stay visible while it slides out; advance
    // hides it at 0.
    m_notice->show();
    applyAppearance();
    m_frames.start();
}

void FreshLaunchToast::advance()
{
    // Time advances by the ticker's nominal interval, not wall time, so a late frame never jumps.
    // With a 250 ms entrance and 16 ms frames, frame 16 reaches 256 ms and clamps to 1.
    m_elapsed += m_frames.interval();
    const double progress = std::min(1.0, double(m_elapsed.count()) / double(m_duration.count()));
    // The eased fraction scales the span. An exit cut at 0.4 and turned into an entrance
    // interpolates from 0.4 to 1.
    m_appearance = m_from + (m_to - m_from) * m_curve.valueForProgress(progress);
    if (progress >= 1.0) {
        // Snaps to the exact target so rounding in the curve never leaves the notice slightly off.
        m_appearance = m_to;
        m_frames.stop();
        if (m_appearance <= 0)
            m_notice->hide();
    }
    applyAppearance();
}

void FreshLaunchToast::applyAppearance()
{
    const QSize size = m_notice->sizeHint();
    const int travel = size.width() + margin;
    // With width 800, a notice 260 wide and margin 18, travel is 278. At appearance 1, x is 522;
    // at 0, x is 800, exactly at the overlay's edge.
    const int x = width() - margin - size.width() + qRound((1.0 - m_appearance) * travel);
    m_notice->setGeometry(x, height() - margin - size.height(), size.width(), size.height());
    m_fade->setOpacity(m_appearance);
}

void FreshLaunchToast::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A window restored from the task bar is not a new appearance.
    if (!event->spontaneous())
        maybePresent();
}

void FreshLaunchToast::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The notice is placed by hand, so a new overlay size needs a new position.
    applyAppearance();
}

bool FreshLaunchToast::eventFilter(QObject *watched, QEvent *event)
{
    // Follows the parent's size and still passes the event on, so nothing is filtered out.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

} // namespace quorvane

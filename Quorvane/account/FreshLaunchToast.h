#pragma once

#include "Quorvane/shell/FrameTicker.h"
#include "platform/Scheduler.h"

#include <QEasingCurve>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>

class QGraphicsOpacityEffect;

namespace quorvane {

class TrelvoAccountBridge;

/// "Quorvane restored your session.": a small notice in the bottom-trailing corner of its parent
/// (the Settings content), shown for 3 s when the parent appears, or is on screen, just after a
/// launch-time restore brought an account back. It slides in from the trailing edge while it fades
/// in, and leaves the same way. The overlay covers its parent, draws nothing else and lets every
/// mouse event through.
class FreshLaunchToast : public QWidget
{
    Q_OBJECT
public:
    static inline const QString message = QStringLiteral("Quorvane restored your session.");
    static constexpr platform::Duration shownFor = std::chrono::seconds(3);
    /// The entrance (eased out) and the exit (eased in).
    static constexpr platform::Duration entranceDuration = std::chrono::milliseconds(250);
    static constexpr platform::Duration exitDuration = std::chrono::milliseconds(300);
    /// The notice's distance from its parent's trailing and bottom edges.
    static constexpr int margin = 18;

    /// Covers `parent` and follows its size. `scheduler` times the hiding and must outlive the toast.
    FreshLaunchToast(TrelvoAccountBridge *bridge, platform::Scheduler &scheduler, QWidget *parent);
    ~FreshLaunchToast() override;

    /// Whether the notice is shown (from its entrance until its exit begins).
    [[nodiscard]] bool isNoticeShown() const { return m_noticeShown; }
    /// How far the notice is in: 0 out of sight past the trailing edge and transparent, 1 in place
    /// and opaque.
    [[nodiscard]] double appearance() const { return m_appearance; }

    /// Consumes the bridge's `didJustRestore` (whether it was raised or not) and, when it was,
    /// shows the notice for `shownFor`. Does nothing while the notice is shown.
    void maybePresent();

Q_SIGNALS:
    void noticeShownChanged();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setNoticeShown(bool shown);
    void animateTo(double target, platform::Duration duration, QEasingCurve::Type curve);
    void advance();
    /// Puts the notice where its appearance says: slid out by the rest of its way and faded.
    void applyAppearance();

    QPointer<TrelvoAccountBridge> m_bridge;
    platform::Scheduler &m_scheduler;
    QWidget *m_notice = nullptr;
    QGraphicsOpacityEffect *m_fade = nullptr;
    bool m_noticeShown = false;
    platform::TimerId m_dismissTimer = 0;

    FrameTicker m_frames;
    double m_appearance = 0;
    double m_from = 0;
    double m_to = 0;
    QEasingCurve m_curve;
    platform::Duration m_duration { 0 };
    platform::Duration m_elapsed { 0 };
};

} // namespace quorvane

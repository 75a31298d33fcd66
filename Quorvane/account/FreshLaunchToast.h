#pragma once

#include "platform/Scheduler.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>

class QLabel;

namespace quorvane {

class TrelvoAccountBridge;

/// "Quorvane restored your session.": a small notice in the bottom-trailing corner of its parent
/// (the Settings content), shown for 3 s when the parent appears, or is on screen, just after a
/// launch-time restore brought an account back. The overlay covers its parent, draws nothing
/// else and lets every mouse event through.
class FreshLaunchToast : public QWidget
{
    Q_OBJECT
public:
    static inline const QString message = QStringLiteral("Quorvane restored your session.");
    static constexpr platform::Duration shownFor = std::chrono::seconds(3);

    /// Covers `parent` and follows its size. `scheduler` times the hiding and must outlive the toast.
    FreshLaunchToast(TrelvoAccountBridge *bridge, platform::Scheduler &scheduler, QWidget *parent);
    ~FreshLaunchToast() override;

    /// Whether the notice is shown.
    [[nodiscard]] bool isNoticeShown() const { return m_noticeShown; }

    /// Consumes the bridge's `didJustRestore` (whether it was raised or not) and, when it was,
    /// shows the notice for `shownFor`. Does nothing while the notice is shown.
    void maybePresent();

Q_SIGNALS:
    void noticeShownChanged();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setNoticeShown(bool shown);

    QPointer<TrelvoAccountBridge> m_bridge;
    platform::Scheduler &m_scheduler;
    QWidget *m_notice = nullptr;
    bool m_noticeShown = false;
    platform::TimerId m_dismissTimer = 0;
};

} // namespace quorvane

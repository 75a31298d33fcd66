#pragma once

#include "platform/Scheduler.h"

#include <QObject>
#include <QPointer>

#include <unordered_map>

class QTimer;

namespace quorvane::platform {

/// Timers on the Qt event loop of the thread that created the scheduler.
class QtScheduler final : public QObject, public Scheduler
{
    Q_OBJECT
public:
    explicit QtScheduler(QObject *parent = nullptr);
    ~QtScheduler() override;

    TimerId after(Duration delay, std::function<void()> task) override;
    TimerId every(Duration interval, std::function<void()> task) override;
    void cancel(TimerId id) override;

private:
    TimerId start(Duration delay, std::function<void()> task, bool repeating);

    TimerId m_next = 1;
    std::unordered_map<TimerId, QPointer<QTimer>> m_timers;
};

} // namespace quorvane::platform

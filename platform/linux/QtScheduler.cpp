/*
 * Runs tasks on QTimers owned by the scheduler, each kept under an id from a counter that starts
 * at 1 and only grows; after() and every() share start(), and cancel() or the firing of a one-shot
 * timer drops the entry.
 */
#include "platform/linux/QtScheduler.h"

#include <QTimer>

namespace quorvane::platform {

QtScheduler::QtScheduler(QObject *parent)
    : QObject(parent)
{
}

QtScheduler::~QtScheduler() = default;

TimerId QtScheduler::after(Duration delay, std::function<void()> task)
{
    return start(delay, std::move(task), false);
}

TimerId QtScheduler::every(Duration interval, std::function<void()> task)
{
    return start(interval, std::move(task), true);
}

void QtScheduler::cancel(TimerId id)
{
    const auto it = m_timers.find(id);
    if (it == m_timers.end())
        return;
    if (it->second) {
        it->second->stop();
        // deleteLater rather than delete, since cancel() may run inside this timer's own timeout.
        it->second->deleteLater();
    }
    m_timers.erase(it);
}

TimerId QtScheduler::start(Duration delay, std::function<void()> task, bool repeating)
{
    const TimerId id = m_next++;
    auto *timer = new QTimer(this);
    timer->setSingleShot(!repeating);
    timer->setTimerType(Qt::PreciseTimer);
    // A negative delay becomes 0: after(-5ms) fires on the event loop's next pass.
    timer->setInterval(std::max<Duration::rep>(0, delay.count()));
    connect(timer, &QTimer::timeout, this, [this, id, repeating, task = std::move(task)]() {
        // The entry goes before the task runs, so a cancel(id) from within the task finds nothing.
        if (!repeating) {
            const auto it = m_timers.find(id);
            if (it != m_timers.end()) {
                if (it->second)
                    it->second->deleteLater();
                m_timers.erase(it);
            }
        }
        task();
    });
    m_timers.emplace(id, timer);
    timer->start();
    return id;
}

} // namespace quorvane::platform

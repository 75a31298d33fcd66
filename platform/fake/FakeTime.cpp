/*
 * Implements the virtual clock and scheduler: timers wait in a map keyed by id, and advance runs
 * due ones earliest first, dropping the lock around each task so it can schedule or cancel timers.
 */
#include "platform/fake/FakeTime.h"

namespace quorvane::platform {

FakeTime::FakeTime(TimePoint start)
    : m_now(start)
{
}

TimePoint FakeTime::now() const
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

void FakeTime::set(TimePoint t)
{
    std::lock_guard lock(m_mutex);
    m_now = t;
}

TimerId FakeTime::after(Duration delay, std::function<void()> task)
{
    std::lock_guard lock(m_mutex);
    const TimerId id = m_next++;
    // A negative delay counts as zero, so the task runs at the next advance or runDue.
    m_timers.emplace(id, Timer{m_now + std::max(delay, Duration{0}), delay, false, std::move(task)});
    return id;
}

TimerId FakeTime::every(Duration interval, std::function<void()> task)
{
    std::lock_guard lock(m_mutex);
    const TimerId id = m_next++;
    // A repeating interval is at least one tick, so advance cannot loop forever on a zero
    // interval; the first run still falls at now plus the given interval.
    m_timers.emplace(id, Timer{m_now + interval, std::max(interval, Duration{1}), true, std::move(task)});
    return id;
}

void FakeTime::cancel(TimerId id)
{
    std::lock_guard lock(m_mutex);
    m_timers.erase(id);
}

std::size_t FakeTime::pendingCount() const
{
    std::lock_guard lock(m_mutex);
    return m_timers.size();
}

void FakeTime::advance(Duration d)
{
    TimePoint target;
    {
        std::lock_guard lock(m_mutex);
        target = m_now + d;
    }
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(m_mutex);
            auto next = m_timers.end();
            for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
                // Ties go to the lowest id, since only a strictly earlier due time replaces the
                // pick.
                if (it->second.due <= target && (next == m_timers.end() || it->second.due < next->second.due))
                    next = it;
            }
            if (next == m_timers.end()) {
                m_now = target;
                return;
            }
            m_now = std::max(m_now, next->second.due);
            if (next->second.repeating) {
                task = next->second.task;
                next->second.due += next->second.interval;
            } else {
                task = std::move(next->second.task);
                m_timers.erase(next);
            }
        }
        task();
    }
}

} // namespace quorvane::platform

/*
 * Wraps one repeating scheduler timer around a tick callback. m_timer holds 0 while stopped, so
 * repeated calls to start or stop do nothing, and the destructor cancels a running timer.
 */
#include "Quorvane/ui/FrameTicker.h"

namespace quorvane {

FrameTicker::FrameTicker(platform::Scheduler &scheduler, platform::Duration interval, std::function<void()> tick)
    : m_scheduler(scheduler)
    , m_interval(interval)
    , m_tick(std::move(tick))
{ }

FrameTicker::~FrameTicker()
{
    stop();
}

void FrameTicker::start()
{
    if (m_timer != 0)
        return;
    m_timer = m_scheduler.every(m_interval, [this]() { m_tick(); });
}

void FrameTicker::stop()
{
    if (m_timer == 0)
        return;
    m_scheduler.cancel(m_timer);
    m_timer = 0;
}

void FrameTicker::setRunning(bool running)
{
    if (running)
        start();
    else
        stop();
}

} // namespace quorvane

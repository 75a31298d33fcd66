#pragma once

#include "platform/Scheduler.h"

#include <functional>

namespace quorvane {

/// The repeating timer of an animation. Views start it when they become visible and stop it
/// when hidden, so nothing ticks while the app is idle.
class FrameTicker
{
public:
    FrameTicker(platform::Scheduler &scheduler, platform::Duration interval, std::function<void()> tick);
    ~FrameTicker();
    FrameTicker(const FrameTicker &) = delete;
    FrameTicker &operator=(const FrameTicker &) = delete;

    /// Starts ticking; does nothing while already running.
    void start();
    void stop();
    /// Starts or stops.
    void setRunning(bool running);
    [[nodiscard]] bool isRunning() const { return m_timer != 0; }
    [[nodiscard]] platform::Duration interval() const { return m_interval; }

private:
    platform::Scheduler &m_scheduler;
    platform::Duration m_interval;
    std::function<void()> m_tick;
    platform::TimerId m_timer = 0;
};

} // namespace quorvane

#pragma once

#include "platform/Clock.h"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>

namespace quorvane::platform {

using TimerId = std::uint64_t;

/// Delays and repeating timers on the thread that owns the scheduler (the main thread in the app).
/// Tests use FakeScheduler, whose time only moves when the test advances it.
class Scheduler
{
public:
    virtual ~Scheduler() = default;

    /// Runs `task` once after `delay`. A zero delay runs it on a later turn of the event loop, never inline.
    virtual TimerId after(Duration delay, std::function<void()> task) = 0;
    /// Runs `task` every `interval` until cancelled.
    virtual TimerId every(Duration interval, std::function<void()> task) = 0;
    /// Cancels a pending timer; unknown or finished ids are ignored.
    virtual void cancel(TimerId id) = 0;
};

/// A sleep that another party can cut short. `sleep()` resumes with true when the delay ran out
/// and with false when `cancel()` was called first (or had been called before the sleep began).
class CancellableSleep
{
public:
    explicit CancellableSleep(Scheduler &scheduler);
    ~CancellableSleep();
    CancellableSleep(const CancellableSleep &) = delete;
    CancellableSleep &operator=(const CancellableSleep &) = delete;

    QCoro::Task<bool> sleep(Duration delay);
    void cancel();
    [[nodiscard]] bool isCancelled() const { return m_state->cancelled; }

private:
    struct State {
        bool cancelled = false;
        bool pending = false;
        TimerId timer = 0;
        std::coroutine_handle<> waiter;
        bool result = false;
    };
    Scheduler &m_scheduler;
    std::shared_ptr<State> m_state;
};

/// Suspends the calling coroutine for `delay` on `scheduler`'s time.
QCoro::Task<> sleepFor(Scheduler &scheduler, Duration delay);

} // namespace quorvane::platform

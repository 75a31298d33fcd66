/*
 * Offers coroutine sleeps on a Scheduler. sleepFor resumes when the scheduled callback runs.
 * CancellableSleep shares a State with its timer callback, so the timer or cancel, whichever comes
 * first, resumes the waiter once, and the result tells which one happened.
 */
#include "platform/Scheduler.h"

namespace quorvane::platform {

namespace {

struct SleepAwaiter {
    Scheduler &scheduler;
    Duration delay;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        scheduler.after(delay, [handle]() { handle.resume(); });
    }
    void await_resume() const noexcept {}
};

} // namespace

QCoro::Task<> sleepFor(Scheduler &scheduler, Duration delay)
{
    co_await SleepAwaiter{scheduler, delay};
}

CancellableSleep::CancellableSleep(Scheduler &scheduler)
    : m_scheduler(scheduler)
    , m_state(std::make_shared<State>())
{
}

CancellableSleep::~CancellableSleep()
{
    cancel();
}

QCoro::Task<bool> CancellableSleep::sleep(Duration delay)
{
    struct Awaiter {
        Scheduler &scheduler;
        Duration delay;
        std::shared_ptr<State> state;

        // Once cancelled, the state stays cancelled, so every later sleep returns false at once
        // without scheduling a timer.
        bool await_ready() const noexcept { return state->cancelled; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            state->pending = true;
            state->result = false;
            state->waiter = handle;
            auto s = state;
            state->timer = scheduler.after(delay, [s]() {
                // A cancel that came first has already cleared pending, so a late timer does
                // nothing.
                if (!s->pending)
                    return;
                s->pending = false;
                s->result = true;
                std::exchange(s->waiter, {}).resume();
            });
        }
        bool await_resume() const noexcept { return state->result && !state->cancelled; }
    };
    // A named awaiter: g++ 12 destroys a temporary awaiter of a co_await twice, which here would
    // release the shared state once too often.
    Awaiter awaiter{m_scheduler, delay, m_state};
    co_return co_await awaiter;
}

void CancellableSleep::cancel()
{
    // The deferred lambda below holds its own reference to the state, so the resume still finds it
    // after the object itself is destroyed.
    auto state = m_state;
    state->cancelled = true;
    if (!state->pending)
        return;
    state->pending = false;
    state->result = false;
    m_scheduler.cancel(state->timer);
    // Resume on a later turn so the canceller's own stack is not re-entered.
    m_scheduler.after(Duration{0}, [state]() {
        if (auto waiter = std::exchange(state->waiter, {}))
            waiter.resume();
    });
}

} // namespace quorvane::platform

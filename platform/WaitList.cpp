#include "platform/WaitList.h"

#include <QTimer>

#include <utility>

namespace quorvane::platform {

WaitList::WaitList()
    : m_state(std::make_shared<State>())
{ }

WaitList::~WaitList()
{
    m_state->alive = false;
    // Resumed, not dropped: a frame left suspended would never be freed.
    resumeLater(m_state, std::exchange(m_state->waiting, {}));
}

QCoro::Task<bool> WaitList::wait()
{
    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { state->waiting.push_back(handle); }
        bool await_resume() const noexcept { return state->alive; }
    };
    // A named awaiter: g++ 12 destroys a temporary awaiter of a co_await twice, which here would
    // release the shared state once too often.
    Awaiter awaiter { m_state };
    co_return co_await awaiter;
}

void WaitList::wakeAll()
{
    // Taken out now: a later call cannot reach them again, and whoever waits from here on waits
    // for the next call.
    resumeLater(m_state, std::exchange(m_state->waiting, {}));
}

qsizetype WaitList::waiting() const
{
    return qsizetype(m_state->waiting.size());
}

void WaitList::resumeLater(std::shared_ptr<State> state, std::vector<std::coroutine_handle<>> waiters)
{
    if (waiters.empty())
        return;
    // The state outlives the list: a waiter resumed after the list is gone learns so from it.
    QTimer::singleShot(0, [state = std::move(state), waiters = std::move(waiters)]() {
        for (const std::coroutine_handle<> &waiter : waiters)
            waiter.resume();
    });
}

} // namespace quorvane::platform

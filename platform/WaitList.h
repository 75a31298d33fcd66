#pragma once

#include <QCoro/QCoroTask>

#include <coroutine>
#include <memory>
#include <vector>

namespace quorvane::platform {

/// Coroutines of one thread waiting for a change their owner announces (a turn coming up, a
/// running operation ending). `wakeAll()` resumes every coroutine waiting at that moment exactly
/// once, on a later turn of the thread's event loop, so the waker's own stack is never re-entered;
/// a coroutine that starts waiting after the call waits for the next one, however many calls come
/// before the resumptions run. A waiter resumed finds the owner's state as it is then, which may
/// have changed again: it checks what it waits for and waits again when needed.
///
/// Destroying the list resumes its waiters on a later turn as well, with false: by then their
/// owner is gone, and each ends without touching it.
class WaitList
{
public:
    WaitList();
    ~WaitList();
    WaitList(const WaitList &) = delete;
    WaitList &operator=(const WaitList &) = delete;

    /// Suspends until a later `wakeAll()`. True when woken; false when the list was destroyed
    /// before the resumption ran.
    [[nodiscard]] QCoro::Task<bool> wait();
    /// Resumes every coroutine waiting now, each once, on a later turn.
    void wakeAll();
    /// Coroutines waiting and not yet woken.
    [[nodiscard]] qsizetype waiting() const;

private:
    struct State {
        bool alive = true;
        std::vector<std::coroutine_handle<>> waiting;
    };
    static void resumeLater(std::shared_ptr<State> state, std::vector<std::coroutine_handle<>> waiters);

    std::shared_ptr<State> m_state;
};

} // namespace quorvane::platform

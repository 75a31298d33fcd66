#pragma once

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace trelvo {

/// A result that arrives later, from a callback, for any number of waiting coroutines. The first
/// `resolve` or `reject` settles it; later ones are ignored. Waiters are resumed inside the call
/// that settles it; one that waits after that gets the result at once. Used from one thread.
template <typename T> class PendingResult
{
public:
    PendingResult()
        : m_state(std::make_shared<State>())
    { }

    [[nodiscard]] bool isSettled() const { return m_state->settled; }

    /// Returns whether this call settled the result.
    bool resolve(T value)
    {
        if (m_state->settled)
            return false;
        m_state->value.emplace(std::move(value));
        settle();
        return true;
    }
    bool reject(std::exception_ptr error)
    {
        if (m_state->settled)
            return false;
        m_state->error = std::move(error);
        settle();
        return true;
    }

    /// The value, or the error rethrown.
    QCoro::Task<T> wait() const
    {
        auto state = m_state;
        // A named awaiter: g++ 12 destroys a temporary awaiter of a co_await twice.
        Awaiter awaiter { state };
        co_await awaiter;
        if (state->error)
            std::rethrow_exception(state->error);
        co_return T(*state->value);
    }

private:
    struct State {
        bool settled = false;
        std::optional<T> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
    };
    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->settled; }
        void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
        void await_resume() const noexcept { }
    };

    void settle()
    {
        auto state = m_state;
        state->settled = true;
        const auto waiters = std::exchange(state->waiters, {});
        for (const auto &waiter : waiters)
            waiter.resume();
    }

    std::shared_ptr<State> m_state;
};

} // namespace trelvo

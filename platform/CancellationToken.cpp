/*
 * The State is shared by every copy of a token: a flag and a map of callbacks by id, both behind
 * one mutex. `cancel` sets the flag once and runs the callbacks it takes out of the map.
 * `onCancel` registers a callback, or runs it at once when the token is already cancelled.
 * `removeCallback` drops one by id.
 */
#include "platform/CancellationToken.h"

#include <map>
#include <mutex>
#include <vector>

namespace quorvane::platform {

struct CancellationToken::State {
    std::mutex mutex;
    bool cancelled = false;
    // Ids start at 1, so 0, which `onCancel` returns for a callback it already ran, never names a
    // registered callback.
    CallbackId next = 1;
    std::map<CallbackId, std::function<void()>> callbacks;
};

CancellationToken::CancellationToken()
    : m_state(std::make_shared<State>())
{ }

void CancellationToken::cancel()
{
    std::vector<std::function<void()>> toRun;
    {
        std::lock_guard guard(m_state->mutex);
        // A second `cancel` returns here, so each callback runs at most once.
        if (m_state->cancelled)
            return;
        m_state->cancelled = true;
        for (auto &[id, callback] : m_state->callbacks)
            toRun.push_back(std::move(callback));
        m_state->callbacks.clear();
    }
    // Outside the lock: a callback may resume a coroutine that touches this token again.
    for (auto &callback : toRun)
        callback();
}

bool CancellationToken::isCancelled() const
{
    std::lock_guard guard(m_state->mutex);
    return m_state->cancelled;
}

void CancellationToken::throwIfCancelled() const
{
    if (isCancelled())
        throw CancelledError();
}

CancellationToken::CallbackId CancellationToken::onCancel(std::function<void()> callback)
{
    {
        std::lock_guard guard(m_state->mutex);
        if (!m_state->cancelled) {
            const CallbackId id = m_state->next++;
            m_state->callbacks.emplace(id, std::move(callback));
            return id;
        }
    }
    // It runs outside the lock, as in `cancel`. Its id 0 matches no entry, so `removeCallback(0)`
    // does nothing.
    callback();
    return 0;
}

void CancellationToken::removeCallback(CallbackId id)
{
    std::lock_guard guard(m_state->mutex);
    m_state->callbacks.erase(id);
}

} // namespace quorvane::platform

#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace quorvane::platform {

/// A pointer that any thread may call through and one owner sets and clears (a process-wide
/// service). Calls run without any lock held, so a call may itself call through again; clearing or
/// replacing the pointer waits until the calls that entered through the old one have returned, so
/// the owner may destroy the old target right after. Never clear the pointer from inside a call
/// through it: that would wait for itself.
template <typename T> class GuardedPointer
{
public:
    /// Points at `target` (not owned), or nowhere; returns once no call uses the previous target.
    void reset(T *target = nullptr)
    {
        auto next = target ? std::make_shared<Entry>(target) : nullptr;
        std::shared_ptr<Entry> previous;
        {
            std::lock_guard lock(m_mutex);
            previous = std::exchange(m_entry, std::move(next));
        }
        if (previous)
            previous->close();
    }

    /// Calls `call(target)` unless the pointer is clear; false when nothing was called.
    template <typename Call> bool with(Call &&call) const
    {
        std::shared_ptr<Entry> entry;
        {
            std::lock_guard lock(m_mutex);
            entry = m_entry;
        }
        if (!entry || !entry->enter())
            return false;
        struct Leave {
            Entry &entry;
            ~Leave() { entry.leave(); }
        } leave { *entry };
        std::forward<Call>(call)(*entry->target);
        return true;
    }

    /// The current target, for checks only: calling through it is not guarded.
    [[nodiscard]] T *get() const
    {
        std::lock_guard lock(m_mutex);
        return m_entry ? m_entry->target : nullptr;
    }

private:
    struct Entry {
        explicit Entry(T *t)
            : target(t)
        { }
        bool enter()
        {
            std::lock_guard lock(mutex);
            if (closed)
                return false;
            ++active;
            return true;
        }
        void leave()
        {
            std::lock_guard lock(mutex);
            if (--active == 0)
                idle.notify_all();
        }
        void close()
        {
            std::unique_lock lock(mutex);
            closed = true;
            idle.wait(lock, [this] { return active == 0; });
        }

        T *const target;
        std::mutex mutex;
        std::condition_variable idle;
        int active = 0;
        bool closed = false;
    };

    mutable std::mutex m_mutex;
    std::shared_ptr<Entry> m_entry;
};

} // namespace quorvane::platform

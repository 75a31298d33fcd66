#pragma once

#include "platform/Defaults.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quorvane::test {

/// Holds one call at a chosen point until the test releases it, to force an interleaving of
/// threads: the held thread signals that it is inside, the test acts, then lets it go on.
class HeldCall
{
public:
    /// Called by the held thread: marks it inside and waits (at most 10 s) for `release`.
    void hold()
    {
        std::unique_lock lock(m_mutex);
        m_inside = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_released; });
        m_returned = true;
    }
    /// Waits (at most 10 s) until a thread is inside `hold`.
    bool waitInside()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_inside; });
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    /// True once the held thread has left `hold`.
    [[nodiscard]] bool returned() const
    {
        std::lock_guard lock(m_mutex);
        return m_returned;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_inside = false;
    bool m_released = false;
    bool m_returned = false;
};

/// Settings over another store whose first read of one key, once armed, is held after the value
/// was read and before it is returned: the reader then acts on what it read while the test changes
/// things underneath.
class HoldingDefaults final : public platform::Defaults
{
public:
    explicit HoldingDefaults(platform::Defaults &inner)
        : m_inner(inner)
    { }
    void holdNextRead(const QString &key)
    {
        std::lock_guard lock(m_mutex);
        m_heldKey = key;
    }
    mutable HeldCall held;

    [[nodiscard]] bool contains(const QString &key) const override { return m_inner.contains(key); }
    [[nodiscard]] QVariant value(const QString &key) const override
    {
        const QVariant value = m_inner.value(key);
        bool hold = false;
        {
            std::lock_guard lock(m_mutex);
            if (!m_heldKey.isEmpty() && key == m_heldKey) {
                hold = true;
                m_heldKey.clear();
            }
        }
        if (hold)
            held.hold();
        return value;
    }
    void setValue(const QString &key, const QVariant &value) override { m_inner.setValue(key, value); }
    void remove(const QString &key) override { m_inner.remove(key); }

private:
    platform::Defaults &m_inner;
    mutable std::mutex m_mutex;
    mutable QString m_heldKey;
};

} // namespace quorvane::test

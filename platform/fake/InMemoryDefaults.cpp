/*
 * Keeps defaults in a hash guarded by one mutex. Each write or removal emits changed only after
 * the lock is released, so a slot that reads the value back does not block on the same mutex.
 */
#include "platform/fake/InMemoryDefaults.h"

namespace quorvane::platform {

bool InMemoryDefaults::contains(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_values.contains(key);
}

QVariant InMemoryDefaults::value(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_values.value(key);
}

void InMemoryDefaults::setValue(const QString &key, const QVariant &value)
{
    {
        std::lock_guard lock(m_mutex);
        m_values.insert(key, value);
    }
    Q_EMIT changed(key);
}

void InMemoryDefaults::remove(const QString &key)
{
    {
        std::lock_guard lock(m_mutex);
        m_values.remove(key);
    }
    // Emitted even when the key was never present, so listeners see a change for every removal.
    Q_EMIT changed(key);
}

} // namespace quorvane::platform

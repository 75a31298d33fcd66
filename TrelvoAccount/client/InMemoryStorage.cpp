/*
 * Keeps account data in a QHash behind one mutex; reads tell a missing key from a stored one, and
 * removal never reports an error.
 */
#include "TrelvoAccount/client/InMemoryStorage.h"

namespace trelvo {

void InMemoryStorage::setData(const QByteArray &data, const QString &key)
{
    std::lock_guard guard(m_lock);
    // insert overwrites, so a second write under a key replaces the first.
    m_store.insert(key, data);
}

StorageReadResult InMemoryStorage::readData(const QString &key)
{
    std::lock_guard guard(m_lock);
    const auto it = m_store.constFind(key);
    if (it == m_store.constEnd())
        return StorageReadResult::absent();
    return StorageReadResult::found(*it);
}

std::optional<TrelvoError> InMemoryStorage::removeData(const QString &key)
{
    std::lock_guard guard(m_lock);
    // Removing an absent key does nothing and still succeeds.
    m_store.remove(key);
    return std::nullopt;
}

} // namespace trelvo

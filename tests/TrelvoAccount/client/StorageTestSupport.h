#pragma once

#include "TrelvoAccount/client/InMemoryStorage.h"
#include "TrelvoAccount/client/KeychainStatus.h"

#include <atomic>

namespace trelvo::test {

/// An in-memory store that counts writes and deletes and can be told to fail reads, writes or
/// deletes (as a locked keyring does).
class ScriptedStorage : public InMemoryStorage
{
public:
    void setData(const QByteArray &data, const QString &key) override
    {
        ++writes;
        if (failWrites)
            throw TrelvoError::keychainFailure(KeychainStatus::serviceUnavailable);
        InMemoryStorage::setData(data, key);
    }
    StorageReadResult readData(const QString &key) override
    {
        if (failReads)
            return StorageReadResult::failed(TrelvoError::keychainFailure(KeychainStatus::locked));
        return InMemoryStorage::readData(key);
    }
    std::optional<TrelvoError> removeData(const QString &key) override
    {
        ++removes;
        if (failRemoves)
            return TrelvoError::keychainFailure(KeychainStatus::locked);
        return InMemoryStorage::removeData(key);
    }

    std::atomic<int> writes { 0 };
    std::atomic<int> removes { 0 };
    std::atomic<bool> failRemoves { false };
    std::atomic<bool> failWrites { false };
    std::atomic<bool> failReads { false };
};

} // namespace trelvo::test

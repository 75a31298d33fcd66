#pragma once

#include "TrelvoAccount/client/InMemoryStorage.h"
#include "TrelvoAccount/client/KeychainStatus.h"

#include <atomic>

namespace trelvo::test {

/// An in-memory store that counts writes and can be told to fail reads or writes.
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

    std::atomic<int> writes { 0 };
    std::atomic<bool> failWrites { false };
    std::atomic<bool> failReads { false };
};

} // namespace trelvo::test

#pragma once

#include "TrelvoAccount/client/TrelvoAccountDataStorage.h"

#include <QHash>

#include <mutex>

namespace trelvo {

/// Storage in memory, for uses that want no keychain. Every access is serialised by one mutex.
class InMemoryStorage : public TrelvoAccountDataStorage
{
public:
    InMemoryStorage() = default;

    void setData(const QByteArray &data, const QString &key) override;
    [[nodiscard]] StorageReadResult readData(const QString &key) override;
    [[nodiscard]] std::optional<TrelvoError> removeData(const QString &key) override;

private:
    std::mutex m_lock;
    QHash<QString, QByteArray> m_store;
};

} // namespace trelvo

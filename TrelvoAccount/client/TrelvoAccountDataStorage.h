#pragma once

#include "TrelvoAccount/client/StorageReadResult.h"
#include "TrelvoAccount/client/TrelvoError.h"
#include "TrelvoAccount/client/TrelvoJSON.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace trelvo {

/// Where the account library keeps what must survive a restart: bytes under text keys.
/// Plain reads answer "nothing" for every failure and plain deletes report nothing; the
/// detailed forms (`readData`, `removeData`) tell an absent item from a store that failed, for
/// the callers that must know (session restore, sign-out).
class TrelvoAccountDataStorage
{
public:
    virtual ~TrelvoAccountDataStorage() = default;

    /// Stores `data` under `key`, replacing what was there. Throws TrelvoError::keychainFailure.
    virtual void setData(const QByteArray &data, const QString &key) = 0;
    /// The stored bytes, absent, or the failure.
    [[nodiscard]] virtual StorageReadResult readData(const QString &key) = 0;
    /// Removes `key`. An absent item is success; any other failure is returned.
    [[nodiscard]] virtual std::optional<TrelvoError> removeData(const QString &key) = 0;

    /// The stored bytes, or nothing when the item is missing or cannot be read.
    [[nodiscard]] std::optional<QByteArray> getData(const QString &key)
    {
        auto result = readData(key);
        if (!result.isFound())
            return std::nullopt;
        return result.data();
    }

    /// Removes `key`, dropping any failure (use `removeData` where the failure matters).
    void deleteData(const QString &key) { (void)removeData(key); }

    /// Encodes `value` with the library's JSON coder and stores it.
    template <typename T> void setJSON(const T &value, const QString &key) { setData(TrelvoJSON::encode(value), key); }

    /// The stored record, or nothing when it is missing, unreadable or does not decode.
    template <typename T> [[nodiscard]] std::optional<T> getJSON(const QString &key)
    {
        const auto data = getData(key);
        if (!data)
            return std::nullopt;
        try {
            return TrelvoJSON::decode<T>(*data);
        } catch (const TrelvoDecodingError &) {
            return std::nullopt;
        }
    }
};

} // namespace trelvo

#pragma once

#include "TrelvoAccount/client/KeychainStatus.h"
#include "TrelvoAccount/client/TrelvoError.h"

#include <QByteArray>

#include <optional>

namespace trelvo {

/// The detailed outcome of a storage read: the bytes, a plain absence, or a failure (locked or
/// unreachable store, unreadable item). Callers that must not mistake an unreachable store for
/// "no session" (session restore) look at this; everyone else uses `getData`.
class StorageReadResult
{
public:
    [[nodiscard]] static StorageReadResult found(QByteArray data) { return StorageReadResult(std::move(data), {}); }
    [[nodiscard]] static StorageReadResult absent()
    {
        return StorageReadResult({}, TrelvoError::keychainFailure(KeychainStatus::itemNotFound));
    }
    [[nodiscard]] static StorageReadResult failed(TrelvoError error) { return StorageReadResult({}, std::move(error)); }

    [[nodiscard]] bool isFound() const { return !m_error.has_value(); }
    [[nodiscard]] bool isAbsent() const
    {
        return m_error && m_error->kind() == TrelvoError::Kind::keychainFailure
            && m_error->keychainStatus() == KeychainStatus::itemNotFound;
    }
    [[nodiscard]] bool isFailure() const { return m_error && !isAbsent(); }
    [[nodiscard]] const QByteArray &data() const { return m_data; }
    /// The failure (absence included: keychainFailure(-25300)); none when found.
    [[nodiscard]] const std::optional<TrelvoError> &error() const { return m_error; }

private:
    StorageReadResult(QByteArray data, std::optional<TrelvoError> error)
        : m_data(std::move(data))
        , m_error(std::move(error))
    { }
    QByteArray m_data;
    std::optional<TrelvoError> m_error;
};

} // namespace trelvo

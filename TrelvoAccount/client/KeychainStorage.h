#pragma once

#include "TrelvoAccount/client/TrelvoAccountDataStorage.h"

#include <QString>

#include <chrono>
#include <optional>

namespace trelvo {

/// Storage in the user's Secret Service (the desktop keyring): one secret per key, found by the
/// attributes service = "com.trelvo.account." + app slug and account = key. Calls block the
/// calling thread for one round trip to the service, at most for the call time-out, and may come
/// from any thread. There is no fallback: without a reachable Secret Service every write fails
/// and every read is a failure.
///
/// A locked keyring or an unlock prompt nobody answers cannot hold the caller: after the time-out
/// the call fails with `KeychainStatus::timedOut`, and while such a call is still outstanding
/// later calls fail the same way at once. An item in a locked collection reads (and deletes) as
/// `KeychainStatus::locked`, never as absent.
///
/// Items live in the default collection, which is unlocked with the user's session and never
/// synchronised off the device; the Secret Service has no per-application access control.
class KeychainStorage : public TrelvoAccountDataStorage
{
public:
    /// The library's key names.
    struct Keys {
        static inline const QString session = QStringLiteral("trelvo_session");
        static inline const QString dpopJwkThumbprint = QStringLiteral("trelvo_dpop_jkt");
        static inline const QString oidcAuthState = QStringLiteral("trelvo_oidc_authstate");
    };

    /// Touches no item. An access group, when given, is one more attribute of every item.
    explicit KeychainStorage(const QString &appSlug, std::optional<QString> accessGroup = std::nullopt);
    /// A store under an explicit service name (the device key lives outside any app's service).
    [[nodiscard]] static KeychainStorage withService(const QString &service);

    /// How long any call waits for the Secret Service (process-wide; 5 s unless changed).
    static void setCallTimeout(std::chrono::milliseconds timeout);

    [[nodiscard]] const QString &service() const { return m_service; }
    [[nodiscard]] const std::optional<QString> &accessGroup() const { return m_accessGroup; }

    void setData(const QByteArray &data, const QString &key) override;
    [[nodiscard]] StorageReadResult readData(const QString &key) override;
    [[nodiscard]] std::optional<TrelvoError> removeData(const QString &key) override;

private:
    struct ServiceTag {
    };
    KeychainStorage(ServiceTag, QString service);

    QString m_service;
    std::optional<QString> m_accessGroup;
};

} // namespace trelvo

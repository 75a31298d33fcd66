#pragma once

#include "TrelvoAccount/client/TrelvoAccountDataStorage.h"

#include <QString>

#include <memory>

namespace trelvo {

/// The per-install identifier and the first-open marker, kept in the keychain. All instances in
/// the process share one lock, held from an operation's first storage access to its last. Once
/// an install id has been read or written successfully it is kept for the rest of the process,
/// so every caller in one run reports the same id.
class TrelvoInstallMetrics
{
public:
    struct Keys {
        static inline const QString installID = QStringLiteral("trelvo_install_id");
        static inline const QString firstOpenFired = QStringLiteral("trelvo_first_open_fired");
    };

    /// The keychain store of `appSlug`, without access group.
    explicit TrelvoInstallMetrics(const QString &appSlug);
    /// Any store. `cacheScope` names the store for the process-wide install-id cache; an empty
    /// scope disables the cache.
    explicit TrelvoInstallMetrics(std::shared_ptr<TrelvoAccountDataStorage> storage, QString cacheScope = {});

    /// The stored install id, or a new lower-case UUID that is stored (a failed write is ignored).
    [[nodiscard]] QString installID() const;
    /// True while the first-open marker is absent (or unreadable).
    [[nodiscard]] bool shouldFireFirstOpen() const;
    /// Writes the marker "1" unless present. False only when the write failed.
    bool markFirstOpenFired() const;

private:
    std::shared_ptr<TrelvoAccountDataStorage> m_storage;
    QString m_cacheScope;
};

} // namespace trelvo

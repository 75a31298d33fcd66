#pragma once

#include "TrelvoAccount/client/StoredSession.h"
#include "TrelvoAccount/client/TrelvoAccountDataStorage.h"
#include "TrelvoAccount/client/TrelvoError.h"
#include "platform/Defaults.h"
#include "platform/SystemLog.h"

#include <QPointer>

#include <memory>
#include <mutex>
#include <optional>

namespace trelvo {

/// The one door to the stored session item ("trelvo_session"): every read, write and delete of
/// it goes through here, one at a time, so a compare-and-write cannot interleave with a delete.
///
/// It also carries what the keychain refused: a rotated session that could not be written is
/// kept in memory (the service has already spent the old refresh token, so the stored one is
/// worthless) and served to readers; a delete that failed is remembered, also across launches
/// when settings are given, so the session is never used again. Both are retried at every later
/// access and by `flush()`; each failure is written to the system log at error level.
class SessionVault
{
public:
    struct Read {
        enum class Kind { found, absent, undecodable, failed };
        Kind kind = Kind::absent;
        std::optional<StoredSession> session;
        /// The store's failure (kind `failed`).
        std::optional<TrelvoError> error;
    };

    /// Settings key of a delete still to be done.
    static inline const QString deletePendingKey = QStringLiteral("trelvo.session_delete_pending");

    /// `systemLog` and `defaults` may be absent (nothing logged; a pending delete lasts only as
    /// long as this process).
    SessionVault(std::shared_ptr<TrelvoAccountDataStorage> storage, quorvane::platform::SystemLog *systemLog,
        quorvane::platform::Defaults *defaults);

    /// The session in use: the one kept in memory when a write is pending, else the item.
    /// While a delete is pending and still fails, the read fails.
    [[nodiscard]] Read read();
    /// The session of `read()` when there is one.
    [[nodiscard]] std::optional<StoredSession> current();
    /// The session in use as far as this process can tell: `current()`, or, while the keychain
    /// cannot be read (a locked keyring), the one last read or written here. None once a delete
    /// is pending: that session was given up.
    [[nodiscard]] std::optional<StoredSession> inUse();

    /// Writes `session`. Throws keychainFailure, leaving everything as it was.
    void write(const StoredSession &session);
    /// Writes `session`; when that fails, keeps it in memory as the session in use, logs
    /// `failureMessage` with the error at error level and returns the error.
    std::optional<TrelvoError> writeOrKeep(const StoredSession &session, const QString &failureMessage);
    /// Replaces the session with `replacement` only while the session in use has `refreshToken`
    /// as its refresh token (a session the keychain cannot show counts as the one last seen).
    /// Returns false when nothing was replaced; throws the write's error after keeping the
    /// replacement in memory as `writeOrKeep` does.
    bool replaceIfRefreshTokenIs(
        const QString &refreshToken, const StoredSession &replacement, const QString &failureMessage);
    /// Deletes the item. An absent item is success. A failure is retried once at once; if it
    /// persists the delete stays pending and the error is returned.
    std::optional<TrelvoError> remove();

    /// Forgets a session kept in memory for the keychain: it is not written any more, and reads
    /// go to the item again.
    void abandonPendingWrite();

    /// Retries what is pending.
    void flush();

private:
    void flushLocked();
    [[nodiscard]] Read readLocked();
    [[nodiscard]] std::optional<StoredSession> inUseLocked();
    [[nodiscard]] std::optional<TrelvoError> tryWrite(const StoredSession &session);
    [[nodiscard]] std::optional<TrelvoError> tryRemove();
    void setDeletePending(bool pending);
    void logError(const QString &message, const TrelvoError &error) const;

    mutable std::recursive_mutex m_lock;
    std::shared_ptr<TrelvoAccountDataStorage> m_storage;
    quorvane::platform::SystemLog *m_systemLog;
    QPointer<quorvane::platform::Defaults> m_defaults;
    /// The session last read or written in this process.
    std::optional<StoredSession> m_known;
    /// `m_known` is the truth and the keychain still has to take it.
    bool m_writePending = false;
    QString m_writeFailureMessage;
    bool m_deletePending = false;
};

} // namespace trelvo

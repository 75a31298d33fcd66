/*
 * Serialises all access to the stored session item behind one recursive mutex. It keeps the
 * session last seen in memory (`m_known`) together with two pending flags: a write the storage
 * refused and a delete it refused. Every read first runs `flushLocked` to retry both. The delete
 * flag is mirrored in settings so it outlives the process, and each failure is logged rather than
 * dropped.
 */
#include "TrelvoAccount/signin/SessionVault.h"

#include "TrelvoAccount/client/KeychainStatus.h"
#include "TrelvoAccount/client/KeychainStorage.h"
#include "TrelvoAccount/client/TrelvoJSON.h"

namespace trelvo {

namespace {

const QString &sessionKey()
{
    return KeychainStorage::Keys::session;
}

} // namespace

// The delete flag is loaded from settings, so a delete that failed in an earlier launch still
// blocks reads. It is set directly rather than through `setDeletePending`, so construction writes
// nothing back.
SessionVault::SessionVault(std::shared_ptr<TrelvoAccountDataStorage> storage, quorvane::platform::SystemLog *systemLog,
    quorvane::platform::Defaults *defaults)
    : m_storage(std::move(storage))
    , m_systemLog(systemLog)
    , m_defaults(defaults)
    , m_deletePending(defaults && defaults->boolValue(deletePendingKey))
{ }

SessionVault::Read SessionVault::read()
{
    std::lock_guard lock(m_lock);
    return readLocked();
}

std::optional<StoredSession> SessionVault::current()
{
    std::lock_guard lock(m_lock);
    Read result = readLocked();
    return result.kind == Read::Kind::found ? result.session : std::nullopt;
}

std::optional<StoredSession> SessionVault::inUse()
{
    std::lock_guard lock(m_lock);
    return inUseLocked();
}

std::optional<StoredSession> SessionVault::inUseLocked()
{
    const Read stored = readLocked();
    // Only a plain store failure falls back to memory. A failure caused by a pending delete
    // returns none, since that session was given up.
    if (stored.kind == Read::Kind::failed && !m_deletePending)
        return m_known; // a locked keychain still holds the session this process last saw
    return stored.session;
}

SessionVault::Read SessionVault::readLocked()
{
    // Retries first, so a write or delete that now succeeds is settled before the item is read.
    flushLocked();
    if (m_deletePending) {
        // The item belongs to a session that was given up: it must never be used again.
        return Read { Read::Kind::failed, std::nullopt, TrelvoError::keychainFailure(KeychainStatus::unknownFailure) };
    }
    // While a write is pending the item holds the older session, so the copy in memory wins.
    if (m_writePending && m_known)
        return Read { Read::Kind::found, m_known, std::nullopt };
    const StorageReadResult stored = m_storage->readData(sessionKey());
    if (stored.isFound()) {
        try {
            m_known = TrelvoJSON::decode<StoredSession>(stored.data());
            return Read { Read::Kind::found, m_known, std::nullopt };
        } catch (const TrelvoDecodingError &) {
            // An undecodable item is reported apart from a store failure, and the memory copy is
            // forgotten with it.
            m_known.reset();
            return Read { Read::Kind::undecodable, std::nullopt, std::nullopt };
        }
    }
    if (stored.isAbsent()) {
        m_known.reset();
        return Read { Read::Kind::absent, std::nullopt, std::nullopt };
    }
    // Here `m_known` is kept, so `inUse` can still serve the session while the store cannot be
    // read.
    return Read { Read::Kind::failed, std::nullopt, stored.error() };
}

void SessionVault::write(const StoredSession &session)
{
    std::lock_guard lock(m_lock);
    // Throws before any member changes, so a failed write leaves the previous state intact.
    if (const auto error = tryWrite(session))
        throw *error;
    m_known = session;
    m_writePending = false;
    // A successful write supersedes a delete still pending for an older session.
    setDeletePending(false);
}

std::optional<TrelvoError> SessionVault::writeOrKeep(const StoredSession &session, const QString &failureMessage)
{
    std::lock_guard lock(m_lock);
    // Set before the attempt so that, even when the write fails, this session is the one served.
    m_known = session;
    if (const auto error = tryWrite(session)) {
        m_writePending = true;
        m_writeFailureMessage = failureMessage;
        logError(failureMessage, *error);
        return error;
    }
    m_writePending = false;
    setDeletePending(false);
    return std::nullopt;
}

bool SessionVault::replaceIfRefreshTokenIs(
    const QString &refreshToken, const StoredSession &replacement, const QString &failureMessage)
{
    std::lock_guard lock(m_lock);
    const std::optional<StoredSession> inUse = inUseLocked();
    // No session in use, or one whose refresh token is absent or different, leaves everything
    // unchanged and returns false.
    if (!inUse || inUse->refreshToken != refreshToken)
        return false;
    // `writeOrKeep` locks `m_lock` again; the recursive mutex allows this.
    if (const auto error = writeOrKeep(replacement, failureMessage))
        throw *error;
    return true;
}

std::optional<TrelvoError> SessionVault::remove()
{
    std::lock_guard lock(m_lock);
    m_known.reset();
    // Dropping the pending write stops a later flush from writing the removed session back.
    m_writePending = false;
    std::optional<TrelvoError> error = tryRemove();
    // Retried once at once; only a second failure makes the delete pending.
    if (error)
        error = tryRemove();
    if (error) {
        // Persisted, so reads keep failing in later launches until some removal succeeds.
        setDeletePending(true);
        logError(QStringLiteral("session delete failed"), *error);
        return error;
    }
    setDeletePending(false);
    return std::nullopt;
}

void SessionVault::abandonPendingWrite()
{
    std::lock_guard lock(m_lock);
    if (!m_writePending)
        return;
    m_writePending = false;
    m_known.reset();
}

void SessionVault::flush()
{
    std::lock_guard lock(m_lock);
    flushLocked();
}

void SessionVault::flushLocked()
{
    if (m_deletePending) {
        if (const auto error = tryRemove())
            logError(QStringLiteral("session delete failed"), *error);
        else
            setDeletePending(false);
    }
    // The write waits while a delete is still pending, so a given-up session is never written over
    // it.
    if (m_writePending && m_known && !m_deletePending) {
        // A failure is logged with the message given when the write was kept.
        if (const auto error = tryWrite(*m_known))
            logError(m_writeFailureMessage, *error);
        else
            m_writePending = false;
    }
}

std::optional<TrelvoError> SessionVault::tryWrite(const StoredSession &session)
{
    // The storage reports a write failure by throwing TrelvoError. It is turned into a value so
    // each caller chooses to throw it or keep the session in memory.
    try {
        m_storage->setData(TrelvoJSON::encode(session), sessionKey());
    } catch (const TrelvoError &error) {
        return error;
    }
    return std::nullopt;
}

std::optional<TrelvoError> SessionVault::tryRemove()
{
    return m_storage->removeData(sessionKey());
}

void SessionVault::setDeletePending(bool pending)
{
    // No settings write when the flag does not change, as on most flushes.
    if (m_deletePending == pending)
        return;
    m_deletePending = pending;
    // Without settings the flag lives only in memory.
    if (!m_defaults)
        return;
    if (pending)
        m_defaults->setValue(deletePendingKey, true);
    else
        m_defaults->remove(deletePendingKey);
}

void SessionVault::logError(const QString &message, const TrelvoError &error) const
{
    if (m_systemLog)
        m_systemLog->write(QStringLiteral("dev.trelvo.account"), QStringLiteral("session"),
            quorvane::platform::SystemLogType::Error, message + QStringLiteral(": ") + error.description());
}

} // namespace trelvo

/*
 * Keeps the per-install identifier and the first-open marker in a storage object. Every operation
 * of every instance runs under one process-wide mutex. installID consults a process-wide cache
 * keyed by the instance's scope before reading storage, and creates and stores a fresh UUID when
 * nothing readable is stored. The appSlug constructor uses the keychain, with the scope
 * "keychain:" plus the store's service name, so instances built from the same slug share one cache
 * entry.
 */
#include "TrelvoAccount/client/TrelvoInstallMetrics.h"

#include "TrelvoAccount/client/KeychainStorage.h"

#include <QHash>
#include <QStringDecoder>
#include <QUuid>

#include <mutex>

namespace trelvo {

namespace {

std::mutex &processLock()
{
    // A function-local static, whose initialisation is thread-safe, so the first callers on
    // different threads get the same mutex.
    static std::mutex lock;
    return lock;
}

/// Install ids already read or written in this process, by store. Guarded by processLock().
QHash<QString, QString> &installIdCache()
{
    static QHash<QString, QString> cache;
    return cache;
}

} // namespace

TrelvoInstallMetrics::TrelvoInstallMetrics(const QString &appSlug)
    : m_storage(std::make_shared<KeychainStorage>(appSlug))
    , m_cacheScope(QStringLiteral("keychain:") + KeychainStorage(appSlug).service())
{ }

TrelvoInstallMetrics::TrelvoInstallMetrics(std::shared_ptr<TrelvoAccountDataStorage> storage, QString cacheScope)
    : m_storage(std::move(storage))
    , m_cacheScope(std::move(cacheScope))
{ }

QString TrelvoInstallMetrics::installID() const
{
    // The lock covers the lookup, read and write together, so two threads calling at once cannot
    // each create and store a different id.
    std::lock_guard guard(processLock());
    // With an empty scope the cache is skipped, and every call reads storage.
    if (!m_cacheScope.isEmpty()) {
        const auto cached = installIdCache().constFind(m_cacheScope);
        if (cached != installIdCache().constEnd())
            return *cached;
    }
    if (const auto data = m_storage->getData(Keys::installID)) {
        // Strict UTF-8: bytes that do not decode count as absent and are replaced.
        auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(*data);
        // Empty text is treated as absent too, so a stored empty value is replaced by a fresh id.
        if (!decoder.hasError() && !text.isEmpty()) {
            if (!m_cacheScope.isEmpty())
                installIdCache().insert(m_cacheScope, text);
            return text;
        }
    }
    // A 36-character lower-case UUID with hyphens and without braces.
    const QString fresh = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    try {
        m_storage->setData(fresh.toUtf8(), Keys::installID);
        // The id is cached only after a successful write, so a failed write is retried on the next
        // call.
        if (!m_cacheScope.isEmpty())
            installIdCache().insert(m_cacheScope, fresh);
    } catch (const TrelvoError &) {
        // Not stored: the id is still good for this call, and the next call tries again.
    }
    return fresh;
}

bool TrelvoInstallMetrics::shouldFireFirstOpen() const
{
    std::lock_guard guard(processLock());
    // Any stored value counts as the marker. Its contents are not checked.
    return !m_storage->getData(Keys::firstOpenFired).has_value();
}

bool TrelvoInstallMetrics::markFirstOpenFired() const
{
    std::lock_guard guard(processLock());
    // When the marker is already present, the call reports success without writing.
    if (m_storage->getData(Keys::firstOpenFired))
        return true;
    try {
        m_storage->setData(QByteArray("1"), Keys::firstOpenFired);
        return true;
    } catch (const TrelvoError &) {
        return false;
    }
}

} // namespace trelvo

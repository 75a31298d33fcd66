#include "Quorvane/history/PendingRemoteDeletes.h"

#include "Quorvane/diagnostics/Log.h"
#include "platform/AtomicFile.h"
#include "platform/IsoJson.h"
#include "platform/StaleSaveFiles.h"
#include "platform/StoreFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QFutureInterface>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <condition_variable>
#include <utility>
#include <vector>

namespace quorvane {

struct PendingRemoteDeletes::WriteProgress {
    std::mutex mutex;
    std::condition_variable advanced;
    quint64 staged = 0;
    quint64 written = 0;
    // Every change of the remembered deletes staged up to this count is on disk.
    quint64 deletesOnDisk = 0;
    // The last write failed (a full disk): what it held is staged again, for the next write.
    bool lastWriteFailed = false;
    // Coroutines waiting for the writes of the changes staged up to `target`: until they have run
    // (`untilOnDisk` false), or until the deletes are on disk.
    struct Waiter {
        quint64 target = 0;
        bool untilOnDisk = false;
        QFutureInterface<bool> done;
    };
    std::vector<Waiter> waiters;
    // Waiters taken from the list, each with its answer: told outside the lock.
    using Settled = std::vector<std::pair<QFutureInterface<bool>, bool>>;
    // Queues a write of what is staged, while the store lives; guarded by its own lock, which is
    // taken before the store's.
    std::mutex writeAgainMutex;
    std::function<void()> writeAgain;

    void stage()
    {
        std::lock_guard lock(mutex);
        ++staged;
    }
    [[nodiscard]] quint64 stagedSoFar()
    {
        std::lock_guard lock(mutex);
        return staged;
    }
    void markWritten(quint64 upTo, bool deletesWritten, bool allWritten)
    {
        Settled settled;
        {
            std::lock_guard lock(mutex);
            written = std::max(written, upTo);
            lastWriteFailed = !allWritten;
            if (deletesWritten)
                deletesOnDisk = std::max(deletesOnDisk, upTo);
            settled = takeSettled();
        }
        advanced.notify_all();
        finish(settled);
    }
    /// The changes up to `upTo` are never written: forgotten (`erase`: nothing is left to write,
    /// and no file is what the disk should hold), or the store is gone, and a write that failed
    /// stays failed for the barrier. Whoever still waits is told they are not on disk.
    void markDropped(quint64 upTo, bool forgotten)
    {
        Settled settled;
        {
            std::lock_guard lock(mutex);
            written = std::max(written, upTo);
            if (forgotten) {
                lastWriteFailed = false;
                deletesOnDisk = std::max(deletesOnDisk, upTo);
            }
            for (Waiter &waiter : waiters)
                settled.emplace_back(std::move(waiter.done), false);
            waiters.clear();
        }
        advanced.notify_all();
        finish(settled);
    }
    /// Resolves once the changes staged so far have had their write (or, `untilOnDisk`, once the
    /// deletes among them are on disk): whether they are on disk.
    [[nodiscard]] QFuture<bool> waitFor(bool untilOnDisk)
    {
        QFutureInterface<bool> done;
        done.reportStarted();
        Settled settled;
        {
            std::lock_guard lock(mutex);
            waiters.push_back({ staged, untilOnDisk, done });
            settled = takeSettled();
        }
        finish(settled);
        return done.future();
    }
    // Called with the lock held.
    [[nodiscard]] Settled takeSettled()
    {
        Settled settled;
        std::erase_if(waiters, [&](Waiter &waiter) {
            const bool onDisk = deletesOnDisk >= waiter.target;
            if (!onDisk && (waiter.untilOnDisk || written < waiter.target))
                return false;
            settled.emplace_back(std::move(waiter.done), onDisk);
            return true;
        });
        return settled;
    }
    static void finish(Settled &settled)
    {
        for (auto &[done, onDisk] : settled) {
            done.reportResult(onDisk);
            done.reportFinished();
        }
    }
    /// Waits until every change staged so far has been written or its write has failed; whether
    /// they are all on disk.
    bool waitForStaged()
    {
        std::unique_lock lock(mutex);
        const quint64 target = staged;
        advanced.wait(lock, [&]() { return written >= target; });
        return !lastWriteFailed;
    }
    /// Every change on disk, a failed write tried once more first (the disk may have room again).
    bool waitUntilAllWritten()
    {
        if (waitForStaged())
            return true;
        {
            std::lock_guard lock(writeAgainMutex);
            if (!writeAgain)
                return false;
            writeAgain();
        }
        return waitForStaged();
    }
};

namespace {

const QString kCategory = QStringLiteral("sync");
const QString kDeletesKey = QStringLiteral("deletes");
const QString kHistoryAccountKey = QStringLiteral("historyAccount");
const QString kRemoteIDKey = QStringLiteral("remoteID");
const QString kAccountKey = QStringLiteral("account");
const QString kOwnersKey = QStringLiteral("owners");

constexpr auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

bool fail(QString *problem, const QString &reason)
{
    if (problem)
        *problem = reason;
    return false;
}

// An optional account: absent, null or empty is "none"; anything but text fails. No account is
// named "" (the app never writes one): read as one, a delete under it would match no account and
// never be sent, while every fetch kept leaving its record out. As none, the record's owner decides.
bool readOptionalAccount(const QJsonObject &object, const QString &key, std::optional<QString> &out, QString *problem)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        out.reset();
        return true;
    }
    if (!value.isString())
        return fail(problem, QStringLiteral("\"%1\" is not text").arg(key));
    out = value.toString();
    if (out->isEmpty())
        out.reset();
    return true;
}

} // namespace

PendingRemoteDeletes::PendingRemoteDeletes(QString folder)
    : m_folder(std::move(folder))
    , m_filePath(QDir(m_folder).filePath(fileName))
    , m_ownersFilePath(QDir(m_folder).filePath(ownersFileName))
    , m_progress(std::make_shared<WriteProgress>())
{
    load();
    std::lock_guard lock(m_progress->writeAgainMutex);
    m_progress->writeAgain = [this]() { writeAgain(); };
}

PendingRemoteDeletes::~PendingRemoteDeletes()
{
    {
        std::lock_guard lock(m_progress->writeAgainMutex);
        m_progress->writeAgain = nullptr;
    }
    m_queue.shutdown();
    // Every write has run; nobody may wait for this store any longer.
    m_progress->markDropped(m_progress->stagedSoFar(), false);
}

// --- File form ----------------------------------------------------------------------------------

QByteArray PendingRemoteDeletes::encode(const Contents &contents)
{
    QJsonArray deletes;
    for (const Entry &entry : contents.deletes) {
        QJsonObject object { { kRemoteIDKey, entry.remoteID } };
        if (entry.account)
            object.insert(kAccountKey, *entry.account);
        deletes.append(object);
    }
    QJsonObject root { { kDeletesKey, deletes } };
    if (contents.historyAccount)
        root.insert(kHistoryAccountKey, *contents.historyAccount);
    return platform::IsoJson::encodePretty(root);
}

std::optional<PendingRemoteDeletes::Contents> PendingRemoteDeletes::decode(const QByteArray &data, QString *problem)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError) {
        fail(problem, error.errorString());
        return std::nullopt;
    }
    if (!document.isObject()) {
        fail(problem, QStringLiteral("the file is not a JSON object"));
        return std::nullopt;
    }
    const QJsonObject root = document.object();
    Contents contents;
    if (!readOptionalAccount(root, kHistoryAccountKey, contents.historyAccount, problem))
        return std::nullopt;
    const QJsonValue deletes = root.value(kDeletesKey);
    if (!deletes.isArray()) {
        fail(problem, QStringLiteral("\"deletes\" is not a list"));
        return std::nullopt;
    }
    QSet<QString> seen;
    for (const QJsonValue &value : deletes.toArray()) {
        if (!value.isObject()) {
            fail(problem, QStringLiteral("a delete is not a JSON object"));
            return std::nullopt;
        }
        const QJsonObject object = value.toObject();
        const QJsonValue remoteID = object.value(kRemoteIDKey);
        if (!remoteID.isString() || remoteID.toString().isEmpty()) {
            fail(problem, QStringLiteral("a delete names no record"));
            return std::nullopt;
        }
        Entry entry { remoteID.toString(), std::nullopt };
        if (!readOptionalAccount(object, kAccountKey, entry.account, problem))
            return std::nullopt;
        if (!seen.contains(entry.remoteID)) {
            seen.insert(entry.remoteID);
            contents.deletes.append(std::move(entry));
        }
    }
    return contents;
}

QByteArray PendingRemoteDeletes::encodeOwners(const Owners &owners)
{
    QJsonObject records;
    for (auto it = owners.constBegin(); it != owners.constEnd(); ++it)
        records.insert(it.key(), it.value());
    return platform::IsoJson::encodePretty(QJsonObject { { kOwnersKey, records } });
}

std::optional<PendingRemoteDeletes::Owners> PendingRemoteDeletes::decodeOwners(const QByteArray &data, QString *problem)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError) {
        fail(problem, error.errorString());
        return std::nullopt;
    }
    const QJsonValue records = document.isObject() ? document.object().value(kOwnersKey) : QJsonValue();
    if (!records.isObject()) {
        fail(problem, QStringLiteral("\"owners\" is not a JSON object"));
        return std::nullopt;
    }
    Owners owners;
    const QJsonObject object = records.toObject();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (it.key().isEmpty() || !it.value().isString() || it.value().toString().isEmpty()) {
            fail(problem, QStringLiteral("a record has no account"));
            return std::nullopt;
        }
        owners.insert(it.key(), it.value().toString());
    }
    return owners;
}

// --- Store --------------------------------------------------------------------------------------

namespace {

// The decoded file at `path`; none when it does not exist. An unreadable one is logged and read as
// none: nothing in it can be trusted, which is how things stood before it was written at all. The
// next change writes a sound file over it.
template <typename T, typename Decode>
std::optional<T> loadFile(const QString &path, Decode decode, const QString &what)
{
    platform::removeStaleSaveFiles(path);
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    QString problem;
    std::optional<T> loaded;
    if (file.open(QIODevice::ReadOnly))
        loaded = decode(file.readAll(), &problem);
    else
        problem = file.errorString();
    if (!loaded) {
        Log::warn(kCategory, QStringLiteral("load: %1 could not be read; starting without them").arg(what),
            ErrorInfo { QStringLiteral("DecodingError"), problem });
    }
    return loaded;
}

const QString kDeletesWhat = QStringLiteral("the remembered deletes");
const QString kOwnersWhat = QStringLiteral("the owners of the synchronised records");

} // namespace

void PendingRemoteDeletes::load()
{
    if (auto contents = loadFile<Contents>(m_filePath, &PendingRemoteDeletes::decode, kDeletesWhat)) {
        m_contents = std::move(*contents);
        for (const Entry &entry : std::as_const(m_contents.deletes))
            m_ids.insert(entry.remoteID, entry.account);
    }
    if (auto owners = loadFile<Owners>(m_ownersFilePath, &PendingRemoteDeletes::decodeOwners, kOwnersWhat))
        m_owners = std::move(*owners);
}

std::optional<QString> PendingRemoteDeletes::ownerOf(const QString &remoteID) const
{
    const auto it = m_owners.constFind(remoteID);
    return it == m_owners.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

QStringList PendingRemoteDeletes::idsFor(const QString &account) const
{
    QStringList ids;
    for (const Entry &entry : m_contents.deletes) {
        if (!entry.account || *entry.account == account)
            ids.append(entry.remoteID);
    }
    return ids;
}

void PendingRemoteDeletes::add(const QStringList &remoteIDs, const std::optional<QString> &account)
{
    QList<Entry> entries;
    entries.reserve(remoteIDs.size());
    for (const QString &remoteID : remoteIDs)
        entries.append({ remoteID, account });
    add(entries);
}

void PendingRemoteDeletes::add(const QList<Entry> &entries)
{
    bool write = false;
    {
        const auto lock = lockForChange();
        bool changed = false;
        for (const Entry &entry : entries) {
            if (entry.remoteID.isEmpty() || m_ids.contains(entry.remoteID))
                continue;
            m_ids.insert(entry.remoteID, entry.account);
            m_contents.deletes.append(entry);
            changed = true;
        }
        write = changed && stageDeletes();
    }
    schedule(write);
}

void PendingRemoteDeletes::remove(const QString &remoteID)
{
    bool write = false;
    {
        const auto lock = lockForChange();
        if (!m_ids.remove(remoteID))
            return;
        m_contents.deletes.removeIf([&](const Entry &entry) { return entry.remoteID == remoteID; });
        write = stageDeletes();
    }
    schedule(write);
}

void PendingRemoteDeletes::setHistoryAccount(const QString &account)
{
    bool write = false;
    {
        const auto lock = lockForChange();
        if (m_contents.historyAccount == account)
            return;
        m_contents.historyAccount = account;
        write = stageDeletes();
    }
    schedule(write);
}

void PendingRemoteDeletes::setOwner(const QStringList &remoteIDs, const QString &account)
{
    bool write = false;
    {
        const auto lock = lockForChange();
        bool changed = false;
        for (const QString &remoteID : remoteIDs) {
            if (remoteID.isEmpty() || account.isEmpty())
                continue;
            const auto it = m_owners.constFind(remoteID);
            if (it != m_owners.constEnd() && *it == account)
                continue;
            m_owners.insert(remoteID, account);
            changed = true;
        }
        write = changed && stageOwners();
    }
    schedule(write);
}

void PendingRemoteDeletes::retainOwners(const QSet<QString> &remoteIDs)
{
    bool write = false;
    {
        const auto lock = lockForChange();
        const auto removed
            = m_owners.removeIf([&](const Owners::iterator &owner) { return !remoteIDs.contains(owner.key()); });
        write = removed > 0 && stageOwners();
    }
    schedule(write);
}

void PendingRemoteDeletes::erase()
{
    quint64 staged = 0;
    {
        const auto lock = lockForChange();
        m_contents = {};
        m_ids.clear();
        m_owners.clear();
        m_pending.reset();
        m_pendingOwners.reset();
        staged = m_progress->stagedSoFar();
    }
    // After any write already under way, so none lands once the files are gone.
    m_queue.sync([this]() {
        platform::removeStoreFiles(m_filePath);
        platform::removeStoreFiles(m_ownersFilePath);
    });
    // The snapshots dropped above are never written: nobody waits for them, and nothing is left
    // unwritten.
    m_progress->markDropped(staged, true);
}

void PendingRemoteDeletes::flush()
{
    m_queue.flush();
}

std::function<bool()> PendingRemoteDeletes::writeBarrier() const
{
    return [progress = m_progress]() { return progress->waitUntilAllWritten(); };
}

QCoro::Task<bool> PendingRemoteDeletes::written()
{
    co_return co_await m_progress->waitFor(false);
}

QCoro::Task<bool> PendingRemoteDeletes::writtenAtLast()
{
    co_return co_await m_progress->waitFor(true);
}

std::unique_lock<std::mutex> PendingRemoteDeletes::lockForChange()
{
    return std::unique_lock(m_pendingMutex);
}

bool PendingRemoteDeletes::stageDeletes()
{
    // One queued write always takes the newest snapshots: a "Clear all" of thousands of records
    // writes a few times, not once per record.
    m_pending = m_contents;
    m_progress->stage();
    return !std::exchange(m_writeQueued, true);
}

bool PendingRemoteDeletes::stageOwners()
{
    m_pendingOwners = m_owners;
    m_progress->stage();
    return !std::exchange(m_writeQueued, true);
}

void PendingRemoteDeletes::schedule(bool needed)
{
    if (needed)
        m_queue.async([this]() { writePending(); });
}

void PendingRemoteDeletes::writeAgain()
{
    bool write = false;
    {
        std::lock_guard lock(m_pendingMutex);
        if (!m_pending && !m_pendingOwners)
            return;
        m_progress->stage();
        write = !std::exchange(m_writeQueued, true);
    }
    schedule(write);
}

void PendingRemoteDeletes::writePending()
{
    std::optional<Contents> deletes;
    std::optional<Owners> owners;
    quint64 covered = 0;
    {
        std::lock_guard lock(m_pendingMutex);
        deletes = std::exchange(m_pending, std::nullopt);
        owners = std::exchange(m_pendingOwners, std::nullopt);
        m_writeQueued = false;
        // Every change staged so far is in these snapshots; later ones queue a write of their own.
        covered = m_progress->stagedSoFar();
    }
    const bool deletesWritten = !deletes || writeFile(m_filePath, encode(*deletes), kDeletesWhat);
    const bool ownersWritten = !owners || writeFile(m_ownersFilePath, encodeOwners(*owners), kOwnersWhat);
    {
        // The snapshots may share their storage with the lists of the main thread, which change
        // that storage in place once nothing else holds it: let go of them where the next change
        // looks. One that could not be written goes out with the next write (of either file),
        // unless a newer one is already waiting: a delete is never taken for saved when it is not.
        std::lock_guard lock(m_pendingMutex);
        if (!deletesWritten && !m_pending)
            m_pending = std::move(deletes);
        if (!ownersWritten && !m_pendingOwners)
            m_pendingOwners = std::move(owners);
        deletes.reset();
        owners.reset();
    }
    m_progress->markWritten(covered, deletesWritten, deletesWritten && ownersWritten);
}

bool PendingRemoteDeletes::writeFile(const QString &path, const QByteArray &data, const QString &what) const
{
    const auto failed = [&what](const QString &reason) {
        Log::error(kCategory, QStringLiteral("persist: %1 could not be written").arg(what),
            ErrorInfo { QStringLiteral("FileError"), reason });
        return false;
    };
    if (!QDir().mkpath(m_folder))
        return failed(QStringLiteral("The folder could not be created."));
    // The record ids and accounts are the user's: only the owner may read them.
    platform::AtomicFile file(path, kOwnerOnly);
    if (!file.open() || !file.write(data) || !file.commit())
        return failed(file.errorString());
    return true;
}

} // namespace quorvane

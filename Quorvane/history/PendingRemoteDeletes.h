#pragma once

#include "platform/SerialQueue.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quorvane {

/// Deletes of cloud records not yet taken by the service (not sent yet, on the wire, or sent and
/// not answered), each with the account whose record it is, and the account whose records the
/// history holds. Kept in "history-deletes.json" beside the history, so that a delete still
/// counts after a quit or a crash; without it the next fetch would bring the record back.
///
/// Beside them, the owner of each synchronised record: the account whose fetch or push gave it its
/// remote id, in "history-owners.json", so that a delete goes to that account and to no other.
///
/// Lives on the main thread; every change is written as a snapshot on its own serial queue,
/// atomically and readable by the owner only. An unreadable file is logged and read as empty;
/// the next change replaces it.
class PendingRemoteDeletes
{
public:
    struct Entry {
        QString remoteID;
        /// The account whose record it is; absent when no account was known at the delete.
        std::optional<QString> account;
        bool operator==(const Entry &) const = default;
    };
    struct Contents {
        /// The account whose records the history last synchronised; absent until one did.
        std::optional<QString> historyAccount;
        /// In the order they were remembered, each record once.
        QList<Entry> deletes;
        bool operator==(const Contents &) const = default;
    };

    /// Remote id to the account that owns the record.
    using Owners = QHash<QString, QString>;

    static inline const QString fileName = QStringLiteral("history-deletes.json");
    static inline const QString ownersFileName = QStringLiteral("history-owners.json");

    /// Loads `folder`/history-deletes.json and `folder`/history-owners.json synchronously.
    explicit PendingRemoteDeletes(QString folder);
    /// Writes every queued snapshot before returning.
    ~PendingRemoteDeletes();
    PendingRemoteDeletes(const PendingRemoteDeletes &) = delete;
    PendingRemoteDeletes &operator=(const PendingRemoteDeletes &) = delete;

    [[nodiscard]] const Contents &contents() const { return m_contents; }
    [[nodiscard]] bool contains(const QString &remoteID) const { return m_ids.contains(remoteID); }
    /// The account `remoteID` is remembered under; none when it is not remembered or under no account.
    [[nodiscard]] std::optional<QString> accountOf(const QString &remoteID) const { return m_ids.value(remoteID); }
    /// The records to send for `account`: its own and those whose account was not known.
    [[nodiscard]] QStringList idsFor(const QString &account) const;
    [[nodiscard]] const std::optional<QString> &historyAccount() const { return m_contents.historyAccount; }
    [[nodiscard]] QString filePath() const { return m_filePath; }
    [[nodiscard]] QString ownersFilePath() const { return m_ownersFilePath; }
    [[nodiscard]] const Owners &owners() const { return m_owners; }
    /// The account that owns `remoteID`; none when no fetch or push of this app linked it.
    [[nodiscard]] std::optional<QString> ownerOf(const QString &remoteID) const;

    /// Remembers each record not remembered yet, under `account`; one write for all of them.
    void add(const QStringList &remoteIDs, const std::optional<QString> &account);
    /// Remembers each entry's record not remembered yet, under its account; one write for all.
    void add(const QList<Entry> &entries);
    void remove(const QString &remoteID);
    void setHistoryAccount(const QString &account);
    /// Records `account` as the owner of every one of `remoteIDs`; one write for all of them.
    void setOwner(const QStringList &remoteIDs, const QString &account);
    /// Forgets the owners of every record not in `remoteIDs`.
    void retainOwners(const QSet<QString> &remoteIDs);
    /// Forgets everything and removes both files; a write still queued never lands afterwards.
    void erase();
    /// Waits until every write queued so far has finished.
    void flush();
    /// Called on any thread (and valid after this store is gone), returns once every change made
    /// before the call is written, or its write has failed: a writer of another file that must
    /// never land before these runs it first. True when every change is on disk; after a failed
    /// write (a full disk) it tries that write once more before it says false, and the other
    /// writer then leaves its file as it is.
    [[nodiscard]] std::function<bool()> writeBarrier() const;
    /// Resumes on the calling thread's event loop once every change made before the call has had
    /// its write, which may have failed; the thread is not blocked meanwhile. True when the
    /// remembered deletes of that moment are on disk; false when a write of them failed (a full
    /// disk), when they were forgotten (`erase`) or when the store went away first.
    QCoro::Task<bool> written();
    /// As `written`, but a failed write is not the end: resumes only once the remembered deletes
    /// of the call's moment are on disk, however many failed writes that takes. A failed write
    /// goes out again with the next change of either file, or when the history's next write runs
    /// the write barrier. True then; false when they were forgotten or the store went away first.
    QCoro::Task<bool> writtenAtLast();

    /// {"deletes": [{"account", "remoteID"}...], "historyAccount"}, pretty-printed with sorted keys;
    /// absent accounts are left out.
    [[nodiscard]] static QByteArray encode(const Contents &contents);
    /// Nothing unless the whole document has that form; a record listed twice is kept once, and
    /// an empty account is read as none. `problem` says what was wrong.
    [[nodiscard]] static std::optional<Contents> decode(const QByteArray &data, QString *problem = nullptr);
    /// {"owners": {"<remoteID>": "<account>"...}}, pretty-printed with sorted keys.
    [[nodiscard]] static QByteArray encodeOwners(const Owners &owners);
    /// Nothing unless the whole document has that form, with text for every id and account.
    [[nodiscard]] static std::optional<Owners> decodeOwners(const QByteArray &data, QString *problem = nullptr);

private:
    /// Held while `m_contents` or `m_owners` changes: the writer lets go of its snapshots only
    /// under it, so a change either sees the storage still shared (and copies it) or follows
    /// that release.
    [[nodiscard]] std::unique_lock<std::mutex> lockForChange();
    void load();
    /// Takes snapshots of what changed (called with the lock held); true when a write must be queued.
    [[nodiscard]] bool stageDeletes();
    [[nodiscard]] bool stageOwners();
    void schedule(bool needed);
    /// Queues a write of what a failed write left staged.
    void writeAgain();
    void writePending();
    /// Whether `data` is now the file at `path`; a failure is logged.
    [[nodiscard]] bool writeFile(const QString &path, const QByteArray &data, const QString &what) const;

    /// How far the writes have come: changes staged and changes written, counted.
    struct WriteProgress;

    QString m_folder;
    QString m_filePath;
    QString m_ownersFilePath;
    Contents m_contents;
    /// Each remembered record with its account.
    QHash<QString, std::optional<QString>> m_ids;
    Owners m_owners;

    // Guards the snapshots and orders every change of the lists after the release of any snapshot
    // that shared their storage.
    std::mutex m_pendingMutex;
    std::optional<Contents> m_pending;
    std::optional<Owners> m_pendingOwners;
    bool m_writeQueued = false;
    std::shared_ptr<WriteProgress> m_progress;
    platform::SerialQueue m_queue { QStringLiteral("dev.trelvo.quorvane.history.deletes") };
};

} // namespace quorvane

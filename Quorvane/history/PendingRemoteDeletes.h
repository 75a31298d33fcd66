#pragma once

#include "platform/SerialQueue.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>

namespace quorvane {

/// Deletes of cloud records that could not be sent (history saving off, signed out, no answer),
/// each with the account whose record it is, and the account whose records the history holds.
/// Kept in "history-deletes.json" beside the history, so that a delete still counts after a
/// restart; without it the next fetch would bring the record back. Lives on the main thread;
/// every change is written as a snapshot on its own serial queue, atomically and readable by the
/// owner only. An unreadable file is logged and read as empty; the next change replaces it.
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

    static inline const QString fileName = QStringLiteral("history-deletes.json");

    /// Loads `folder`/history-deletes.json synchronously.
    explicit PendingRemoteDeletes(QString folder);
    /// Writes every queued snapshot before returning.
    ~PendingRemoteDeletes();
    PendingRemoteDeletes(const PendingRemoteDeletes &) = delete;
    PendingRemoteDeletes &operator=(const PendingRemoteDeletes &) = delete;

    [[nodiscard]] const Contents &contents() const { return m_contents; }
    [[nodiscard]] bool contains(const QString &remoteID) const { return m_ids.contains(remoteID); }
    /// The records to send for `account`: its own and those whose account was not known.
    [[nodiscard]] QStringList idsFor(const QString &account) const;
    [[nodiscard]] const std::optional<QString> &historyAccount() const { return m_contents.historyAccount; }
    [[nodiscard]] QString filePath() const { return m_filePath; }

    /// Remembers each record not remembered yet, under `account`; one write for all of them.
    void add(const QStringList &remoteIDs, const std::optional<QString> &account);
    void remove(const QString &remoteID);
    void setHistoryAccount(const QString &account);
    /// Forgets everything and removes the file; a write still queued never lands afterwards.
    void erase();
    /// Waits until every write queued so far has finished.
    void flush();

    /// {"deletes": [{"account", "remoteID"}...], "historyAccount"}, pretty-printed with sorted keys;
    /// absent accounts are left out.
    [[nodiscard]] static QByteArray encode(const Contents &contents);
    /// Nothing unless the whole document has that form; a record listed twice is kept once.
    /// `problem` says what was wrong.
    [[nodiscard]] static std::optional<Contents> decode(const QByteArray &data, QString *problem = nullptr);

private:
    void load();
    void persist();
    void writePending();

    QString m_folder;
    QString m_filePath;
    Contents m_contents;
    QSet<QString> m_ids;

    std::mutex m_pendingMutex;
    std::optional<Contents> m_pending;
    platform::SerialQueue m_queue { QStringLiteral("dev.trelvo.quorvane.history.deletes") };
};

} // namespace quorvane

#pragma once

#include "Quorvane/diagnostics/AuthorizationHeaders.h"
#include "Quorvane/diagnostics/SessionRenewal.h"
#include "Quorvane/dictation/DictationSyncPusher.h"
#include "Quorvane/history/PendingRemoteDeletes.h"
#include "Quorvane/history/TranscriptHistory.h"
#include "platform/CancellationToken.h"
#include "platform/HttpRequest.h"
#include "platform/WaitList.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QQueue>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace quorvane {

namespace platform {
class Clock;
class Defaults;
class HttpTransport;
} // namespace platform

/// Keeps the transcript history in step with the user's dictation records in the cloud
/// ("/api/quorvane/dictations"). Every operation is best-effort: failures are logged (category
/// "sync") and never reach the caller. Every delete is remembered beside the history, on disk
/// before the history's file drops the item, until the service has taken it; one that cannot go
/// now (saving off, signed out, no answer) is sent once its account may sync again. Until then no
/// fetch brings the record back. Lives on the main thread.
class DictationSyncService : public QObject, public DictationSyncPusher
{
    Q_OBJECT
public:
    using AnalyticsSink = std::function<void(const QString &event, const QVariantMap &properties)>;

    struct Dependencies {
        TranscriptHistory *history = nullptr;
        AuthorizationHeadersProvider authorizationHeaders;
        /// Carries every request; must outlive the service.
        platform::HttpTransport *network = nullptr;
        platform::Defaults *defaults = nullptr;
        const platform::Clock *clock = nullptr;
        /// The product API's base URL (`ServiceEndpoints::productApi`).
        QUrl productApi;
        /// Where analytics events go; `Analytics::track` when empty.
        AnalyticsSink track;
        /// Keeps the session usable across requests (see `AuthorizedSender`); none: sent as they are.
        SessionRenewal renewal;
    };

    static inline const QString lastFetchAtKey = QStringLiteral("quorvane.sync.lastFetchAt");
    static inline const QString didBackfillKey = QStringLiteral("quorvane.sync.didBackfill");
    static inline const QString collectionPath = QStringLiteral("/api/quorvane/dictations");
    static constexpr int fetchLimit = 200;
    static constexpr int backfillLimit = 200;
    static constexpr int requestTimeoutMs = 60'000;
    /// Deletes of `deleteRemoteAll` on the wire at one time.
    static constexpr int maxConcurrentDeletes = 4;

    explicit DictationSyncService(Dependencies deps, QObject *parent = nullptr);
    /// Requests still on the wire are aborted and calls waiting for their turn are let go; their
    /// operations end without a trace.
    ~DictationSyncService() override;

    /// Time of the last successful `fetchAll`, kept across launches.
    [[nodiscard]] std::optional<QDateTime> lastFetchAt() const { return m_lastFetchAt; }
    /// True while a `fetchAll` runs past its first checks.
    [[nodiscard]] bool isFetching() const { return m_isFetching; }

    /// Uploads one newly saved dictation and links the history item to the new record.
    QCoro::Task<> push(QUuid localID, QString transcript, double durationSeconds, QString deviceLabel) override;
    /// Downloads up to 200 records, merges them into the history, prunes local copies of records
    /// deleted elsewhere and runs the one-time backfill. A call while one runs waits for it.
    QCoro::Task<> fetchAll();
    /// Uploads, once per installation, up to 200 history items that were never synchronised.
    QCoro::Task<> backfillIfNeeded();
    /// Deletes one record. Remembered, under the account that owns the record, and on disk before
    /// the request leaves (call it before the history drops the item): while the remembered
    /// deletes cannot be written (a full disk) it waits in memory, and leaves only once a later
    /// write of them succeeds. Kept when not sent now (saving off, signed out, another account's
    /// record), not answered, or answered 401, 408, 429 or 5xx, for the next start or sync. A 2xx
    /// or 404 answer settles it; any other refusal is forgotten and leaves the record on the
    /// server, from where the next fetch brings it back.
    QCoro::Task<> deleteRemote(QString remoteID);
    /// Deletes many records, `maxConcurrentDeletes` at a time, so that thousands neither flood the
    /// server nor pile up as requests; all are remembered in one write before the first request
    /// leaves. Returns at once.
    void deleteRemoteAll(const QStringList &remoteIDs);
    /// Sends the remembered deletes of the signed-in account, when syncing is possible now. Every
    /// fetch starts with it, and so does turning saving back on.
    void sendRememberedDeletes();
    /// The deletes still to send, across restarts.
    [[nodiscard]] const PendingRemoteDeletes &rememberedDeletes() const { return *m_pendingDeletes; }
    /// Forgets everything kept of the account's records: the remembered deletes (their file goes
    /// too), the fetch time and the backfill mark. Deletes queued and not yet sent are dropped, and
    /// answers still on their way are ignored, so nothing of before comes back.
    void forgetLocalData();
    /// Deletes started and not yet answered, queued ones included.
    [[nodiscard]] qsizetype pendingRemoteDeletes() const { return m_deleteQueue.size() + m_deletesSending; }
    /// Deletes under way now: their remembering reaching the disk, or their request on the wire.
    [[nodiscard]] int remoteDeletesSending() const { return m_deletesSending; }
    /// Deletes under way whose remembering could not be written (a full disk): each leaves once a
    /// later write of the remembered deletes succeeds, and never before.
    [[nodiscard]] int remoteDeletesWaitingForRoom() const { return m_deletesWaitingForRoom; }
    /// True only when the server accepted the change with a 2xx status. Changes of one record are
    /// sent one after another, in the order of the calls.
    QCoro::Task<bool> setFavorite(QString remoteID, bool favorite);
    /// Sets the favourite of one history item at once and, when it is synchronised, on the server.
    /// A refusal puts back the value the server last accepted, unless a newer change of the same
    /// item has come since: the newest press decides.
    QCoro::Task<> changeFavorite(QUuid id, bool favorite);

    /// The request for `url` with its headers in order: "Content-Type" (when `hasBody`), the
    /// authorisation headers, "X-Device-Id", "X-Client-Platform". Nothing while signed out.
    [[nodiscard]] std::optional<platform::HttpRequest> makeRequest(const QUrl &url, bool hasBody) const;
    /// The URL of one record, with the id escaped as a single path segment. Nothing for an id that
    /// cannot name one record ("", ".", "..") or an untrusted base URL.
    [[nodiscard]] std::optional<QUrl> recordUrl(const QString &remoteID) const;

    /// One dictation record of the list reply.
    struct RemoteRecord {
        QString id;
        QString transcript;
        double durationSeconds = 0.0;
        std::optional<QString> deviceLabel;
        QDateTime createdAt;
        bool favorite = false;
    };
    /// The new record's id from a create reply; nothing when the reply is not the expected JSON.
    [[nodiscard]] static std::optional<QString> decodeCreateResponse(const QByteArray &body);
    /// The records of a list reply ({"items": [...]}); nothing when any of them is unreadable.
    [[nodiscard]] static std::optional<QList<RemoteRecord>> decodeListResponse(const QByteArray &body);

Q_SIGNALS:
    void lastFetchAtChanged();
    void isFetchingChanged();

private:
    struct Response {
        int status = -1; // -1: no HTTP reply arrived
        QByteArray body;
        QString errorString;
    };

    // Favourite requests of one record: numbered tickets served in order.
    struct FavoriteQueue {
        quint64 nextTicket = 0;
        quint64 serving = 0;
        bool latest = false; // value of the newest request
    };
    // Presses of one item's favourite whose requests are not answered yet.
    struct FavoritePresses {
        quint64 generation = 0;
        int pending = 0;
        bool confirmed = false; // the value the server holds, as far as we know
    };

    [[nodiscard]] bool gate() const;
    /// The account of the signed-in session, from its headers; nothing while signed out.
    [[nodiscard]] std::optional<QString> currentAccount() const;
    /// Keeps the signed-in account as the one whose records the history holds.
    void noteHistoryAccount();
    /// Remembers deletes that cannot be sent now, each under the account that owns the record,
    /// else under the signed-in account, else under the account whose records the history holds.
    void rememberDeletes(const QStringList &remoteIDs);
    /// True when a fetch or push of another account than the signed-in one linked `remoteID`, or
    /// its delete is remembered under another account.
    [[nodiscard]] bool ownedByAnotherAccount(const QString &remoteID) const;
    /// Removes the history's items whose delete is remembered.
    void dropItemsDeletedHere();
    [[nodiscard]] const TranscriptHistory::Item *findItem(const QUuid &id) const;
    /// What a fetched copy of `remoteID` must carry as favourite: a change still being sent, or
    /// accepted after the list was read, wins over the reply.
    [[nodiscard]] std::optional<bool> favoriteOverride(const QString &remoteID) const;
    QCoro::Task<bool> sendFavorite(QString remoteID, QUrl url, bool favorite);
    /// After a create request of `account`: links the record to `localID`; when the item was
    /// deleted meanwhile, deletes the record again and returns false.
    bool linkCreated(const QUuid &localID, const QString &remoteID, const std::optional<QString> &account);
    /// Sends the favourite of a just-linked item when it is set.
    QCoro::Task<> sendFavoriteOfLinked(QUuid localID, QString remoteID);
    QCoro::Task<> drainDeletes();
    [[nodiscard]] std::optional<QUrl> collectionUrl(const QString &query = {}) const;
    QCoro::Task<Response> send(platform::HttpRequest request, QByteArray verb, QByteArray body = {});
    QCoro::Task<> runFetch();
    void setFetching(bool fetching);
    void track(const QString &event, const QVariantMap &properties) const;

    [[nodiscard]] static std::optional<QByteArray> createPayload(
        const QString &transcript, double durationSeconds, const QDateTime &createdAt, const QString &deviceLabel);

    Dependencies m_deps;
    platform::CancellationToken m_lifetime;
    std::unique_ptr<PendingRemoteDeletes> m_pendingDeletes;
    // Raised by `forgetLocalData`: answers to requests sent before it are ignored.
    quint64 m_epoch = 0;
    std::optional<QDateTime> m_lastFetchAt;
    bool m_isFetching = false;
    // Callers of `fetchAll` waiting for the running fetch to end.
    platform::WaitList m_fetchEnded;
    bool m_backfillRunning = false;
    // Local items with a create request in flight (push or backfill row): never posted twice.
    QSet<QUuid> m_uploading;
    // Records linked by pushes while the current fetch's list request was in flight: that reply
    // predates them, so its prune must keep them.
    QSet<QString> m_linkedDuringFetch;
    // Records whose delete is queued or in flight (with a count of the deletes), and those deleted
    // while the current fetch's list request was in flight: a merge must not bring them back.
    QHash<QString, int> m_deletesOutstanding;
    QSet<QString> m_deletedDuringFetch;
    QQueue<QString> m_deleteQueue;
    int m_deleteWorkers = 0;
    int m_deletesSending = 0;
    int m_deletesWaitingForRoom = 0;
    QHash<QString, FavoriteQueue> m_favoriteQueues;
    // Favourite requests waiting for their turn; woken whenever one of any record settles.
    platform::WaitList m_favoriteSettled;
    QHash<QString, bool> m_favoritesAcceptedDuringFetch;
    QHash<QUuid, FavoritePresses> m_favoritePresses;
};

} // namespace quorvane

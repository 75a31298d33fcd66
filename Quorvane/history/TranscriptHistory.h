#pragma once

#include "Quorvane/history/SharedBlockList.h"
#include "platform/SerialQueue.h"

#include <QByteArray>
#include <QDateTime>
#include <QHashFunctions>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace quorvane {

namespace platform {
class Clock;
class Defaults;
} // namespace platform

/// The saved dictations of this user on this computer, newest first, mirrored to "history.json"
/// in the app-support folder. Lives on the main thread; every change is written as a snapshot on
/// the "dev.trelvo.quorvane.history" queue, atomically.
class TranscriptHistory : public QObject
{
    Q_OBJECT
public:
    struct Item {
        QUuid id;
        QString text;
        QDateTime createdAt;
        double durationSeconds = 0.0;
        std::optional<QString> remoteID;
        std::optional<QString> deviceLabel;
        bool favorite = false;

        bool operator==(const Item &) const = default;

        /// The stored form: optionals left out when absent, "favorite" always written, the id in
        /// upper case and the date in whole seconds, UTC.
        [[nodiscard]] QJsonObject toJson() const;
        /// Requires "id", "text", "createdAt" (whole seconds with a zone) and "durationSeconds";
        /// "remoteID" and "deviceLabel" may be absent or null; "favorite" absent or null is false.
        [[nodiscard]] static std::optional<Item> fromJson(const QJsonValue &value);
    };
    /// The list of items, kept in blocks that the writer's snapshot shares with it: a star, a link
    /// or a new dictation made while a write runs copies one block, not the whole history.
    using ItemList = SharedBlockList<Item>;

    /// What the last change of `items()` did, where the store knows it, so that a view of a long
    /// history can follow a new dictation or a star without looking at every item again.
    struct Change {
        enum class Kind {
            /// Anything: the whole list may differ.
            Unknown,
            /// One item was put at the front; the others follow it as they were.
            Prepended,
            /// The item at `index` changed its favourite or its remote id; nothing else changed.
            Updated,
        };
        Kind kind = Kind::Unknown;
        qsizetype index = 0;
        /// The notification this change was sent with (see `revision()`), 0 when unknown.
        quint64 revision = 0;
    };

    static inline const QString saveDictationsEnabledKey = QStringLiteral("quorvane.sync.saveDictationsEnabled");
    static inline const QString fileName = QStringLiteral("history.json");
    static inline const QString queueLabel = QStringLiteral("dev.trelvo.quorvane.history");
    /// How long a load waits for a file that another program is rewriting; the read begun after it
    /// is the last. (Tests shorten it to stand for a machine on which one read takes that long, or
    /// lengthen it where only the file is to end the load.)
    static inline std::chrono::milliseconds loadPatience { 5000 };
    /// The moments of a load at which `loadStepObserver` is called: as a read begins, once it has
    /// read and decoded the bytes (before it looks at the file again), and as it begins to wait for
    /// a file it did not take.
    enum class LoadStep { ReadBegins, BytesRead, WaitBegins };
    /// Called on the loading thread at each step of a load, with the number of the read (from 1);
    /// empty: none. (Tests act on the file there, at a known moment of the load.)
    static inline std::function<void(LoadStep step, int read)> loadStepObserver;

    /// The app-support folder of the app: the user's XDG data folder + "/Quorvane".
    [[nodiscard]] static QString defaultFolder();

    /// Loads `folder`/history.json synchronously. `clock` names the backups of unreadable files.
    TranscriptHistory(platform::Defaults &defaults, const platform::Clock &clock, QString folder = defaultFolder(),
        QObject *parent = nullptr);
    /// Writes every queued snapshot before returning.
    ~TranscriptHistory() override;

    [[nodiscard]] const ItemList &items() const { return m_items; }
    /// How many times `itemsChanged` has been sent.
    [[nodiscard]] quint64 revision() const { return m_revision; }
    /// The change sent with the last `itemsChanged`. A view that saw every notification before
    /// (`revision() - 1`) may follow it when its `revision` is `revision()`; else it looks again.
    [[nodiscard]] const Change &lastChange() const { return m_lastChange; }
    /// Replaces the list; observers are told only when it differs. Call `persist()` afterwards.
    void setItems(ItemList items);
    [[nodiscard]] QString fileURL() const { return m_filePath; }

    // The mutators take their arguments by value: a caller may pass an element of items() itself,
    // and changing the list (still shared with a queued write) can free that element's storage.

    /// Puts a new item at the front and writes the file.
    void insert(Item item);
    /// Puts a new item at the front without writing the file (call `persist()` afterwards). Copies
    /// at most the list's first block, also while a write holds a snapshot of the list.
    void prepend(Item item);
    /// Writes `items` to the file, after every snapshot queued before it: the list as it is when
    /// the write begins on the queue.
    void persist();
    void attachRemoteID(QString remoteID, QUuid id);
    /// Folds one record fetched from the cloud into the list: updates a known record's favourite,
    /// links a matching unsynced local item, or inserts it in date order.
    void mergeRemote(Item remote);
    /// Merges a page of records in order, as one change: one notification and one write.
    void mergeRemote(QList<Item> remotes);
    /// What `mergeRemote` does to a list, one record after the other; true when `items` changed.
    [[nodiscard]] static bool mergeInto(ItemList &items, const QList<Item> &remotes);
    /// A list built whole (loaded, merged) keeps this many items' room before its first item, so
    /// that a new dictation goes in front without moving a long list into memory never touched
    /// before (thousands of page faults on the main thread).
    static constexpr qsizetype roomInFront = 1024;
    /// Readies `list`, empty, to be filled by appending about `size` items: room is reserved for
    /// them and for `roomInFront` more, held by placeholders in front until `openRoomInFront`.
    template <typename T> static void reserveWithRoomInFront(QList<T> &list, qsizetype size)
    {
        list.reserve(roomInFront + size);
        list.resize(roomInFront);
    }
    /// Takes the placeholders out of a list readied by `reserveWithRoomInFront`: their room stays,
    /// free, before the first item.
    template <typename T> static void openRoomInFront(QList<T> &list) { list.remove(0, roomInFront); }
    /// Drops every cloud-linked item whose remote id is not in `keep` and which is not older than
    /// `oldest` (every such item when `oldest` is absent); one notification, then a write.
    void pruneRemoteLinked(QSet<QString> keep, std::optional<QDateTime> oldest);
    [[nodiscard]] QList<Item> unsyncedItems(qsizetype limit) const;
    void remove(Item item);
    void clear();
    /// Empties the list and removes "history.json" with the copies of unreadable files kept
    /// beside it. A write still queued is dropped or finished first, so none lands afterwards.
    void eraseAll();
    void setFavorite(bool favorite, QUuid id);

    /// Whether finished dictations are saved (and therefore synchronised); true until set.
    [[nodiscard]] bool isSavingEnabled() const;
    void setSavingEnabled(bool enabled);

    /// The label under which this computer's items are filed: its pretty host name, trimmed;
    /// "Mac" when there is none. Computed once per process.
    [[nodiscard]] static QString defaultDeviceLabel();
    /// The label from the contents of /etc/machine-info and the host name, as `defaultDeviceLabel`.
    [[nodiscard]] static QString deviceLabelFrom(const QString &machineInfo, const QString &hostName);

    /// Waits until every write queued so far has finished.
    void flush();
    /// Runs on the writing thread before each write of the file, so that the file never drops an
    /// item before another store has written what stands for it (a delete remembered for the
    /// cloud). When it says that store could not write (a full disk), the file is left as it is
    /// and the failure is logged as any failed write; the next change writes the list again.
    /// Empty: none.
    void setWriteBarrier(std::function<bool()> barrier);

    [[nodiscard]] static QByteArray encode(const ItemList &items, bool *ok = nullptr);
    [[nodiscard]] static std::optional<QList<Item>> decode(const QByteArray &data);

Q_SIGNALS:
    void itemsChanged();

private:
    void load();
    [[nodiscard]] static bool mergeOne(ItemList &items, const Item &remote);
    [[nodiscard]] static bool mergeSortedPage(
        ItemList &items, const std::vector<qint64> &times, const QList<Item> &remotes);
    [[nodiscard]] static std::optional<std::vector<qint64>> creationTimesIfSorted(
        const ItemList &items, const QList<Item> &remotes);
    /// Moves (or copies) the unreadable file aside; the copy's path, or nothing when neither worked.
    [[nodiscard]] std::optional<QString> backupCorruptStore();
    /// Held while `m_items` changes: a write lets go of its snapshot of the list only under it, so
    /// a change either sees a block still shared (and copies that block) or follows that release.
    [[nodiscard]] std::unique_lock<std::mutex> lockForChange();
    void writePending();
    void write(const ItemList &snapshot);

    platform::Defaults &m_defaults;
    const platform::Clock &m_clock;
    QString m_folder;
    QString m_filePath;
    ItemList m_items;
    // The change being made (set under lockForChange), and the one sent with the last notification.
    Change m_change;
    Change m_lastChange;
    quint64 m_revision = 0;

    // Guards m_writeDue, m_writeBarrier and the writer's taking of m_items, and orders every change
    // of m_items after the release of any snapshot that shared its storage.
    std::mutex m_pendingMutex;
    // A write is queued and has not taken the list yet.
    bool m_writeDue = false;
    std::function<bool()> m_writeBarrier;
    // The writer's piece buffer, kept between writes (touched only on the queue).
    QByteArray m_writeBuffer;
    // Set when history.json could not be read and no backup copy of it exists: it must not be
    // replaced until one does.
    std::atomic<bool> m_keepUnreadableFile = false;
    platform::SerialQueue m_queue { queueLabel };
};

[[nodiscard]] size_t qHash(const TranscriptHistory::Item &item, size_t seed = 0) noexcept;

} // namespace quorvane

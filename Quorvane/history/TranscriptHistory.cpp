#include "Quorvane/history/TranscriptHistory.h"

#include "Quorvane/history/TranscriptHistoryCodec.h"

#include "Quorvane/diagnostics/Log.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/IsoJson.h"
#include "platform/StaleSaveFiles.h"
#include "platform/StoreFiles.h"
#include "platform/linux/FileStamp.h"
#include "platform/linux/MappedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QSysInfo>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace quorvane {

namespace {

const QString kCategory = QStringLiteral("history");
const QString kLoadWarning = QStringLiteral("load error — backing up corrupt store and starting fresh");
const QString kPersistError = QStringLiteral("persist failed — transcript may be lost on relaunch");

constexpr auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// A file that changed while it was read is read again once it has been left alone this long, for
// as long as it keeps changing within `TranscriptHistory::loadPatience`; then it counts as
// unreadable. One that cannot be decoded and was written less than the longer moment before is
// set aside only once it has been left alone that long: a copy held up halfway (a loaded machine)
// looks just like a broken file.
constexpr std::chrono::milliseconds kLoadQuiet { 200 };
constexpr std::chrono::milliseconds kUnreadableQuiet { 1000 };
// The size of the pieces in which the file is written.
constexpr qsizetype kWritePieceBytes = 256 * 1024;

// The standard text form: 8-4-4-4-12 hexadecimal digits, either case, no braces.
bool isUuidText(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    return pattern.match(text).hasMatch();
}

// An optional text key: absent or null is "none"; any other non-text value fails the item.
bool readOptionalText(const QJsonObject &object, const QString &key, std::optional<QString> &out)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        out.reset();
        return true;
    }
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

bool sameText(const QString &a, const QString &b)
{
    if (a == b)
        return true;
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

double secondsBetween(const QDateTime &a, const QDateTime &b)
{
    return std::fabs(static_cast<double>(a.toMSecsSinceEpoch() - b.toMSecsSinceEpoch()) / 1000.0);
}

// An unlinked local item is taken to be a fetched record when the texts match within five
// seconds of each other and two seconds of duration.
constexpr qint64 kAdoptionWindowMs = 5000;

bool isAdoptable(const TranscriptHistory::Item &item, const TranscriptHistory::Item &remote)
{
    // The cheap tests first: the text comparison normalises both sides.
    return !(item.remoteID || secondsBetween(item.createdAt, remote.createdAt) > 5.0
        || std::fabs(item.durationSeconds - remote.durationSeconds) > 2.0 || !sameText(item.text, remote.text));
}

void adopt(TranscriptHistory::Item &item, const TranscriptHistory::Item &remote)
{
    item.remoteID = remote.remoteID;
    if (!item.deviceLabel)
        item.deviceLabel = remote.deviceLabel;
    item.favorite = remote.favorite;
}

ErrorInfo fileError(const QString &description)
{
    return ErrorInfo { QStringLiteral("FileError"), description };
}

// Why `data` is no history file, in a few words: `decode` only says that it is not.
QString unreadableReason(const QByteArray &data)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError)
        return QStringLiteral("not JSON (%1 at byte %2)").arg(error.errorString()).arg(error.offset);
    if (!document.isArray())
        return QStringLiteral("not a JSON array");
    const QJsonArray array = document.array();
    for (qsizetype i = 0; i < array.size(); ++i) {
        if (!TranscriptHistory::Item::fromJson(array.at(i)))
            return QStringLiteral("item %1 of %2 is not a valid history item").arg(i + 1).arg(array.size());
    }
    return QStringLiteral("not a history file");
}

// Unquotes one shell-style value of an env-like file ("My \"Box\"" or 'My Box' or My\ Box).
QString unquoteShellValue(const QString &raw)
{
    QString out;
    QChar quote;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        if (quote.isNull()) {
            if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                quote = c;
            } else if (c == QLatin1Char('\\') && i + 1 < raw.size()) {
                out.append(raw.at(++i));
            } else {
                out.append(c);
            }
        } else if (c == quote) {
            quote = QChar();
        } else if (quote == QLatin1Char('"') && c == QLatin1Char('\\') && i + 1 < raw.size()) {
            out.append(raw.at(++i));
        } else {
            out.append(c);
        }
    }
    return out;
}

} // namespace

// --- Item ---------------------------------------------------------------------------------------

QJsonObject TranscriptHistory::Item::toJson() const
{
    QJsonObject object {
        { QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper() },
        { QStringLiteral("text"), text },
        { QStringLiteral("createdAt"), platform::IsoJson::formatDate(createdAt) },
        { QStringLiteral("durationSeconds"), durationSeconds },
        { QStringLiteral("favorite"), favorite },
    };
    if (remoteID)
        object.insert(QStringLiteral("remoteID"), *remoteID);
    if (deviceLabel)
        object.insert(QStringLiteral("deviceLabel"), *deviceLabel);
    return object;
}

std::optional<TranscriptHistory::Item> TranscriptHistory::Item::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue text = object.value(QStringLiteral("text"));
    const QJsonValue createdAt = object.value(QStringLiteral("createdAt"));
    const QJsonValue duration = object.value(QStringLiteral("durationSeconds"));
    if (!id.isString() || !isUuidText(id.toString()) || !text.isString() || !createdAt.isString()
        || !duration.isDouble())
        return std::nullopt;
    const auto date = platform::IsoJson::parseDateWholeSeconds(createdAt.toString());
    if (!date)
        return std::nullopt;

    Item item;
    item.id = QUuid::fromString(id.toString());
    item.text = text.toString();
    item.createdAt = *date;
    item.durationSeconds = duration.toDouble();
    if (!readOptionalText(object, QStringLiteral("remoteID"), item.remoteID)
        || !readOptionalText(object, QStringLiteral("deviceLabel"), item.deviceLabel))
        return std::nullopt;
    const QJsonValue favorite = object.value(QStringLiteral("favorite"));
    if (favorite.isBool())
        item.favorite = favorite.toBool();
    else if (!favorite.isUndefined() && !favorite.isNull())
        return std::nullopt;
    return item;
}

size_t qHash(const TranscriptHistory::Item &item, size_t seed) noexcept
{
    return qHashMulti(seed, item.id, item.text, item.createdAt.toMSecsSinceEpoch(), item.durationSeconds,
        item.remoteID.value_or(QString()), item.remoteID.has_value(), item.deviceLabel.value_or(QString()),
        item.deviceLabel.has_value(), item.favorite);
}

QByteArray TranscriptHistory::encode(const ItemList &items, bool *ok)
{
    return TranscriptHistoryCodec::encode(items, ok);
}

std::optional<QList<TranscriptHistory::Item>> TranscriptHistory::decode(const QByteArray &data)
{
    // The direct reader knows the form this app writes; the document reader decides the rest.
    if (auto items = TranscriptHistoryCodec::decodeCommonForm(data))
        return items;
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    const QJsonArray array = document.array();
    QList<Item> items;
    items.reserve(array.size());
    for (const QJsonValue &value : array) {
        auto item = Item::fromJson(value);
        if (!item)
            return std::nullopt;
        items.append(std::move(*item));
    }
    return items;
}

// --- Store --------------------------------------------------------------------------------------

QString TranscriptHistory::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Quorvane");
}

TranscriptHistory::TranscriptHistory(
    platform::Defaults &defaults, const platform::Clock &clock, QString folder, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_clock(clock)
    , m_folder(std::move(folder))
    , m_filePath(QDir(m_folder).filePath(fileName))
{
    // Connected first, so that every observer of a notification finds it counted. A change is
    // described to one notification only: one made without a description is never taken for the
    // one before it.
    connect(this, &TranscriptHistory::itemsChanged, this, [this]() {
        ++m_revision;
        m_lastChange = std::exchange(m_change, Change {});
        m_lastChange.revision = m_lastChange.kind == Change::Kind::Unknown ? 0 : m_revision;
    });
    load();
}

TranscriptHistory::~TranscriptHistory()
{
    // The last change must reach the disk even when nothing drains the queue at quit.
    m_queue.shutdown();
}

void TranscriptHistory::load()
{
    // A save cut short (a kill, a power cut) leaves its temporary file beside the real one.
    platform::removeStaleSaveFiles(m_filePath);
    // Another program may rewrite the file while it is read (`cp backup.json history.json`, a
    // shell redirect, a sync tool that removes the file and writes a new one): a read that saw the
    // file change or lose pages, or that read a file written a moment before (a copy that may not
    // be finished), or found it gone, says nothing about the file. The load then waits until the
    // file is there and has been left alone for a moment and reads it again, for as long as it
    // keeps finding the file changing within a bound, before the file counts as unreadable: a
    // writer held up again and again (a loaded machine) is followed, not counted out. A read
    // begun once the bound has passed is the last; one begun before it is always followed by a
    // wait for the file and one more read, since on a slow or loaded machine one read alone may
    // outlast the bound. Only a file missing when the load begins makes a first start.
    const auto giveUpAt = std::chrono::steady_clock::now() + loadPatience;
    const auto reached = [](LoadStep step, int read) {
        if (loadStepObserver)
            loadStepObserver(step, read);
    };
    std::optional<platform::FileStamp> settled;
    std::chrono::milliseconds settledFor { 0 };
    std::optional<QList<Item>> loaded;
    ErrorInfo problem = fileError(QString());
    bool gone = false;
    for (int read = 1;; ++read) {
        const bool lastRead = std::chrono::steady_clock::now() >= giveUpAt;
        reached(LoadStep::ReadBegins, read);
        QFile file(m_filePath);
        gone = !file.exists();
        if (gone && read == 1)
            return;
        loaded.reset();
        problem = fileError(QString());
        std::optional<platform::FileStamp> before = platform::FileStamp::of(m_filePath);
        const bool opened = !gone && file.open(QIODevice::ReadOnly);
        if (opened)
            before = platform::FileStamp::of(file.handle());
        // How long the file had been left alone is judged as the read begins: a read that takes
        // long (a long history, a loaded machine) says nothing of the file before it, and a file
        // written just before it may be a writer's half, however long ago that is once it ends.
        const bool writtenJustBefore = before && before->changedWithin(kLoadQuiet);
        const bool writtenShortlyBefore = before && before->changedWithin(kUnreadableQuiet);
        bool changed = false;
        if (!gone && !opened) {
            gone = !file.exists();
            problem.description = file.errorString();
        } else if (!gone) {
            // Mapped rather than read: the pages of the file are usually in memory already (it was
            // written by the last run), and reading it would first copy it into as much fresh memory,
            // which costs far more than decoding it. This app only ever replaces the file whole, but
            // another program may rewrite it in place meanwhile (`cp`, a shell redirect): the mapping
            // then reads what it lost as zeros, and the read counts as one of a file that changed.
            const platform::MappedFile mapped(file.handle(), std::size_t(std::max<qint64>(file.size(), 0)));
            const QByteArray data = mapped.isMapped()
                ? QByteArray::fromRawData(mapped.bytes().data(), mapped.bytes().size())
                : file.readAll();
            if (!mapped.isMapped() && file.error() != QFileDevice::NoError) {
                problem.description = file.errorString();
            } else {
                loaded = decode(data);
                reached(LoadStep::BytesRead, read);
                const auto after = platform::FileStamp::of(file.handle());
                changed = mapped.lostPages() || after != before;
                // On the last read, a history that decoded whole from a file that only had its
                // times changed meanwhile (touched, or written over with the same bytes) is taken:
                // setting it aside would start the user with an empty history for nothing.
                const bool timesOnly = !mapped.lostPages() && after && before && after->sameFileAndSize(*before);
                if (changed && !(lastRead && loaded && timesOnly)) {
                    loaded.reset();
                    problem = ErrorInfo { QStringLiteral("DecodingError"),
                        QStringLiteral("another program rewrote the file while it was read") };
                } else if (!loaded) {
                    problem = ErrorInfo { QStringLiteral("DecodingError"), unreadableReason(data) };
                }
            }
        }
        if (gone) {
            changed = true;
            problem = fileError(QStringLiteral("another program removed the file while it was read"));
        }
        // The read stands for the file when the file was left alone before and during it: seen so
        // for a moment, or written long enough before. One that could not be decoded stands only
        // once the file was seen left alone (a file being cut to nothing shows its new size a
        // moment before its new time), and for the longer moment if it was written shortly before.
        const bool untouched = !changed && before && (settled ? *before == *settled : !writtenJustBefore);
        const bool stands
            = untouched && (loaded || (settled && (settledFor >= kUnreadableQuiet || !writtenShortlyBefore)));
        if (stands || lastRead)
            break;
        // Not held open while the writer is waited for.
        file.close();
        settledFor = !changed && !loaded && writtenShortlyBefore ? kUnreadableQuiet : kLoadQuiet;
        reached(LoadStep::WaitBegins, read);
        // Past the bound, the file still gets its moment to be left alone, and no more.
        settled = platform::FileStamp::settle(
            m_filePath, settledFor, std::max(giveUpAt, std::chrono::steady_clock::now() + settledFor));
    }
    if (loaded) {
        m_items = std::move(*loaded);
        return;
    }
    if (gone) {
        // Removed during the start and not written again in time. A file that comes back later is
        // kept aside before the first write, never replaced by a history that never read it.
        Log::warn(kCategory, QStringLiteral("load: history.json went away during the start; starting empty"),
            fileError(problem.description + QStringLiteral(" and did not write it again in time")));
        m_keepUnreadableFile = true;
        return;
    }
    // Say what was wrong and where the file went, so the user can find their old history.
    const auto backup = backupCorruptStore();
    problem.description += backup
        ? QStringLiteral("; kept as ") + QFileInfo(*backup).fileName()
        : QStringLiteral("; no copy could be kept yet, so the file stays in place until one can");
    Log::warn(kCategory, kLoadWarning, problem);
    if (!backup)
        m_keepUnreadableFile = true;
}

std::optional<QString> TranscriptHistory::backupCorruptStore()
{
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(m_clock.now().time_since_epoch()).count();
    const QString backup = m_filePath + QStringLiteral(".bak.") + QString::number(seconds);
    if (QFile::rename(m_filePath, backup)) {
        QFile::setPermissions(backup, kOwnerOnly);
        return backup;
    }
    // A rename can fail where a copy works (the folder forbids it, the file is busy); a copy
    // also leaves a backup, after which the original may be replaced.
    if (QFile::copy(m_filePath, backup)) {
        QFile::setPermissions(backup, kOwnerOnly);
        return backup;
    }
    return std::nullopt;
}

std::unique_lock<std::mutex> TranscriptHistory::lockForChange()
{
    std::unique_lock lock(m_pendingMutex);
    // Unknown unless the change describes itself.
    m_change = Change {};
    return lock;
}

void TranscriptHistory::setItems(ItemList items)
{
    {
        const auto lock = lockForChange();
        if (items == m_items)
            return;
        m_items = std::move(items);
    }
    Q_EMIT itemsChanged();
}

void TranscriptHistory::insert(Item item)
{
    prepend(std::move(item));
    persist();
}

void TranscriptHistory::prepend(Item item)
{
    {
        const auto lock = lockForChange();
        m_items.prepend(std::move(item));
        m_change = Change { Change::Kind::Prepended, 0 };
    }
    Q_EMIT itemsChanged();
}

void TranscriptHistory::persist()
{
    bool schedule = false;
    {
        std::lock_guard lock(m_pendingMutex);
        // Only the newest list needs writing: one queued write takes the list as it is when it
        // begins, so the file ends equal to memory and an older state never lands after a newer
        // one. Until then nothing holds a share of the list, and a change made meanwhile (a star
        // put back at once) changes it in place instead of copying all of it.
        schedule = !m_writeDue;
        m_writeDue = true;
    }
    if (schedule)
        m_queue.async([this]() { writePending(); });
}

void TranscriptHistory::writePending()
{
    ItemList snapshot;
    std::function<bool()> barrier;
    {
        // Every change of the list is made under this lock.
        std::lock_guard lock(m_pendingMutex);
        if (!m_writeDue)
            return;
        m_writeDue = false;
        snapshot = m_items;
        barrier = m_writeBarrier;
    }
    if (barrier && !barrier()) {
        Log::error(kCategory, kPersistError,
            fileError(QStringLiteral("The deletes waiting for the cloud could not be written first.")));
    } else {
        write(snapshot);
    }
    // The snapshot shares its blocks with the list of the main thread, which changes a block in
    // place once nothing else holds it: let go of them where the next change looks.
    std::lock_guard lock(m_pendingMutex);
    snapshot.clear();
}

void TranscriptHistory::write(const ItemList &snapshot)
{
    if (!QDir().mkpath(m_folder)) {
        Log::error(kCategory, kPersistError, fileError(QStringLiteral("The folder could not be created.")));
        return;
    }
    if (m_keepUnreadableFile) {
        if (QFileInfo::exists(m_filePath)) {
            const auto backup = backupCorruptStore();
            if (!backup) {
                Log::error(kCategory, kPersistError,
                    fileError(QStringLiteral("The unreadable history file could not be backed up.")));
                return;
            }
            Log::info(
                kCategory, QStringLiteral("persist: kept the unreadable file as ") + QFileInfo(*backup).fileName());
        }
        m_keepUnreadableFile = false;
    }
    if (!TranscriptHistoryCodec::canEncode(snapshot)) {
        Log::error(kCategory, kPersistError,
            ErrorInfo { QStringLiteral("EncodingError"),
                QStringLiteral("The data couldn’t be written because it isn’t in the correct format.") });
        return;
    }
    // Transcripts are personal: only the owner may read the file. It is replaced only by a whole
    // encoding of the list: a write that fails anywhere (a full disk) leaves the last one.
    platform::AtomicFile file(m_filePath, kOwnerOnly);
    // Written in pieces through one buffer kept between writes: a long history costs no fresh
    // file-sized memory on every change.
    const bool written = file.open()
        && TranscriptHistoryCodec::encodeTo(
            snapshot, m_writeBuffer, kWritePieceBytes, [&file](QByteArrayView piece) { return file.write(piece); });
    if (!written || !file.commit())
        Log::error(kCategory, kPersistError, fileError(file.errorString()));
}

void TranscriptHistory::flush()
{
    m_queue.flush();
}

void TranscriptHistory::setWriteBarrier(std::function<bool()> barrier)
{
    std::lock_guard lock(m_pendingMutex);
    m_writeBarrier = std::move(barrier);
}

void TranscriptHistory::attachRemoteID(QString remoteID, QUuid id)
{
    {
        const auto lock = lockForChange();
        const auto it = std::find_if(m_items.cbegin(), m_items.cend(), [&](const Item &item) { return item.id == id; });
        if (it == m_items.cend())
            return;
        const qsizetype index = it - m_items.cbegin();
        m_items.modify(index).remoteID = std::move(remoteID);
        m_change = Change { Change::Kind::Updated, index };
    }
    Q_EMIT itemsChanged();
    persist();
}

void TranscriptHistory::mergeRemote(Item remote)
{
    {
        const auto lock = lockForChange();
        if (!mergeOne(m_items, remote))
            return;
    }
    Q_EMIT itemsChanged();
    persist();
}

void TranscriptHistory::mergeRemote(QList<Item> remotes)
{
    {
        const auto lock = lockForChange();
        if (!mergeInto(m_items, remotes))
            return;
    }
    Q_EMIT itemsChanged();
    persist();
}

bool TranscriptHistory::mergeInto(ItemList &items, const QList<Item> &remotes)
{
    // A list kept newest first (merging keeps it so) takes the indexed path; any other list gets
    // the record-by-record rules themselves.
    if (remotes.size() > 1) {
        if (auto times = creationTimesIfSorted(items, remotes))
            return mergeSortedPage(items, *times, remotes);
    }
    bool changed = false;
    for (const Item &remote : remotes)
        changed = mergeOne(items, remote) || changed;
    return changed;
}

bool TranscriptHistory::mergeOne(ItemList &items, const Item &remote)
{
    if (!remote.remoteID)
        return false;

    const auto known
        = std::find_if(items.begin(), items.end(), [&](const Item &item) { return item.remoteID == remote.remoteID; });
    if (known != items.end()) {
        if (known->favorite == remote.favorite)
            return false;
        items.modify(known.index()).favorite = remote.favorite;
        return true;
    }

    const auto adoptable
        = std::find_if(items.begin(), items.end(), [&](const Item &item) { return isAdoptable(item, remote); });
    if (adoptable != items.end()) {
        adopt(items.modify(adoptable.index()), remote);
        return true;
    }

    const auto newerFirst = [](const Item &a, const Item &b) { return a.createdAt > b.createdAt; };
    if (std::is_sorted(items.begin(), items.end(), newerFirst)) {
        // A stable sort of a sorted list with the new item in front moves it behind the strictly
        // newer items only: insert it there directly instead of sorting everything.
        const auto target = std::find_if(
            items.begin(), items.end(), [&](const Item &item) { return !(item.createdAt > remote.createdAt); });
        items.insert(target.index(), remote);
    } else {
        QList<Item> sorted = items.toList();
        sorted.prepend(remote);
        std::stable_sort(sorted.begin(), sorted.end(), newerFirst);
        items = std::move(sorted);
    }
    return true;
}

bool TranscriptHistory::mergeSortedPage(ItemList &items, const std::vector<qint64> &times, const QList<Item> &remotes)
{
    // The result of merging the records one by one, without walking the whole list for each: the
    // items that already carry a record's remote id come from one pass with a hash, adoption
    // candidates from a binary search of the five-second window (the list is newest first), and
    // new records are put in place by one ordered merge at the end.
    const ItemList &view = items;

    // Where each remote id of the page lives: an item of the list (its first one) or a new record.
    struct Target {
        bool isNew = false;
        qsizetype index = -1;
    };
    QHash<QString, Target> targets;
    targets.reserve(remotes.size());
    for (const Item &remote : remotes) {
        if (remote.remoteID)
            targets.insert(*remote.remoteID, Target {});
    }
    for (auto item = view.begin(); item != view.end(); ++item) {
        if (!item->remoteID)
            continue;
        const auto it = targets.find(*item->remoteID);
        if (it != targets.end() && it->index < 0)
            it->index = item.index();
    }

    struct NewRecord {
        Item item;
        qint64 time;
    };
    std::vector<NewRecord> added;
    bool changed = false;
    for (const Item &remote : remotes) {
        if (!remote.remoteID)
            continue;
        Target &target = targets[*remote.remoteID];
        if (target.index >= 0) {
            Item &known = target.isNew ? added[std::size_t(target.index)].item : items.modify(target.index);
            if (known.favorite != remote.favorite) {
                known.favorite = remote.favorite;
                changed = true;
            }
            continue;
        }

        const qint64 time = remote.createdAt.toMSecsSinceEpoch();
        const auto newest
            = std::partition_point(times.begin(), times.end(), [&](qint64 t) { return t > time + kAdoptionWindowMs; });
        const auto oldest
            = std::partition_point(newest, times.end(), [&](qint64 t) { return t >= time - kAdoptionWindowMs; });
        qsizetype adopted = -1;
        for (auto it = newest; it != oldest; ++it) {
            const qsizetype i = it - times.begin();
            if (isAdoptable(view[i], remote)) {
                adopted = i;
                break;
            }
        }
        changed = true;
        if (adopted >= 0) {
            adopt(items.modify(adopted), remote);
            target = Target { false, adopted };
        } else {
            added.push_back({ remote, time });
            target = Target { true, qsizetype(added.size()) - 1 };
        }
    }
    if (added.empty())
        return changed;

    // Each new record went in front of the first item not newer than it: ahead of equal-time
    // items, later records ahead of earlier ones.
    std::vector<NewRecord *> order;
    order.reserve(added.size());
    for (auto it = added.rbegin(); it != added.rend(); ++it)
        order.push_back(&*it);
    std::stable_sort(
        order.begin(), order.end(), [](const NewRecord *a, const NewRecord *b) { return a->time > b->time; });

    // The items are copied over (their blocks may be shared with a queued snapshot); new
    // dictations go in front of the list's blocks, so it needs no room there.
    QList<Item> merged;
    merged.reserve(items.size() + qsizetype(order.size()));
    auto next = order.begin();
    for (auto item = items.begin(); item != items.end(); ++item) {
        while (next != order.end() && (*next)->time >= times[std::size_t(item.index())])
            merged.append(std::move((*next++)->item));
        merged.append(*item);
    }
    for (; next != order.end(); ++next)
        merged.append(std::move((*next)->item));
    items = std::move(merged);
    return true;
}

std::optional<std::vector<qint64>> TranscriptHistory::creationTimesIfSorted(
    const ItemList &items, const QList<Item> &remotes)
{
    std::vector<qint64> times(std::size_t(items.size()));
    std::size_t i = 0;
    for (const Item &item : items) {
        const QDateTime &created = item.createdAt;
        if (!created.isValid())
            return std::nullopt;
        times[i] = created.toMSecsSinceEpoch();
        if (i > 0 && times[i] > times[i - 1])
            return std::nullopt;
        ++i;
    }
    for (const Item &remote : remotes) {
        if (remote.remoteID && !remote.createdAt.isValid())
            return std::nullopt;
    }
    return times;
}

void TranscriptHistory::pruneRemoteLinked(QSet<QString> keep, std::optional<QDateTime> oldest)
{
    qsizetype removed = 0;
    {
        const auto lock = lockForChange();
        removed = m_items.removeIf([&](const Item &item) {
            if (!item.remoteID || keep.contains(*item.remoteID))
                return false;
            return !oldest || !(item.createdAt < *oldest);
        });
    }
    if (removed > 0)
        Q_EMIT itemsChanged();
    persist();
}

QList<TranscriptHistory::Item> TranscriptHistory::unsyncedItems(qsizetype limit) const
{
    QList<Item> result;
    for (const Item &item : m_items) {
        if (result.size() >= limit)
            break;
        if (!item.remoteID)
            result.append(item);
    }
    return result;
}

void TranscriptHistory::remove(Item item)
{
    qsizetype removed = 0;
    {
        const auto lock = lockForChange();
        removed = m_items.removeIf([&](const Item &candidate) { return candidate.id == item.id; });
    }
    if (removed > 0)
        Q_EMIT itemsChanged();
    persist();
}

void TranscriptHistory::clear()
{
    bool changed = false;
    {
        const auto lock = lockForChange();
        changed = !m_items.isEmpty();
        m_items.clear();
    }
    if (changed)
        Q_EMIT itemsChanged();
    persist();
}

void TranscriptHistory::eraseAll()
{
    setItems({});
    {
        std::lock_guard lock(m_pendingMutex);
        m_writeDue = false;
    }
    m_queue.sync([this]() {
        m_keepUnreadableFile = false;
        platform::removeStoreFiles(m_filePath, QStringLiteral("\\.bak\\.[0-9]+"));
    });
}

void TranscriptHistory::setFavorite(bool favorite, QUuid id)
{
    {
        const auto lock = lockForChange();
        const auto it = std::find_if(m_items.cbegin(), m_items.cend(), [&](const Item &item) { return item.id == id; });
        if (it == m_items.cend() || it->favorite == favorite)
            return;
        const qsizetype index = it - m_items.cbegin();
        m_items.modify(index).favorite = favorite;
        m_change = Change { Change::Kind::Updated, index };
    }
    Q_EMIT itemsChanged();
    persist();
}

bool TranscriptHistory::isSavingEnabled() const
{
    if (!m_defaults.contains(saveDictationsEnabledKey))
        return true;
    return m_defaults.boolValue(saveDictationsEnabledKey, false);
}

void TranscriptHistory::setSavingEnabled(bool enabled)
{
    m_defaults.setValue(saveDictationsEnabledKey, enabled);
}

QString TranscriptHistory::deviceLabelFrom(const QString &machineInfo, const QString &hostName)
{
    QString pretty;
    const QStringList lines = machineInfo.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QString trimmed = line.trimmed();
        if (!trimmed.startsWith(QLatin1String("PRETTY_HOSTNAME=")))
            continue;
        pretty = unquoteShellValue(trimmed.mid(int(sizeof("PRETTY_HOSTNAME=") - 1))).trimmed();
    }
    if (!pretty.isEmpty())
        return pretty;
    const QString host = hostName.trimmed();
    return host.isEmpty() ? QStringLiteral("Mac") : host;
}

QString TranscriptHistory::defaultDeviceLabel()
{
    static const QString label = []() {
        QString machineInfo;
        QFile file(QStringLiteral("/etc/machine-info"));
        if (file.open(QIODevice::ReadOnly))
            machineInfo = QString::fromUtf8(file.readAll());
        return deviceLabelFrom(machineInfo, QSysInfo::machineHostName());
    }();
    return label;
}

} // namespace quorvane

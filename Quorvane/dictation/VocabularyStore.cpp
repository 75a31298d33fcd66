#include "Quorvane/dictation/VocabularyStore.h"

#include "Quorvane/dictation/VocabularyCorrector.h"

#include "Quorvane/diagnostics/Analytics.h"
#include "Quorvane/diagnostics/AppServices.h"
#include "Quorvane/diagnostics/Log.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/IsoJson.h"
#include "platform/StaleSaveFiles.h"
#include "platform/StoreFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>

#include <mutex>
#include <utility>

namespace quorvane {

namespace {

const QString logCategory = QStringLiteral("vocabulary");
constexpr qsizetype promptEntryLimit = 30;

bool isUuidText(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    return pattern.match(text).hasMatch();
}

// A required string member; false (with the reason) when it is missing or of another type.
bool readString(const QJsonObject &object, const QString &key, QString &out, QString *problem)
{
    const auto it = object.constFind(key);
    if (it == object.constEnd() || !it->isString()) {
        if (problem)
            *problem = QStringLiteral("entry key \"%1\" is missing or not a string").arg(key);
        return false;
    }
    out = it->toString();
    return true;
}

} // namespace

// What the writer remembers between writes.
struct VocabularyStore::WriterState {
    // The file on disk could not be read at start-up: copy it aside before the first write
    // replaces it, so none of the user's terms are lost to a single bad entry. Queue only.
    bool keepUnreadableFile = false;
    // Guards `pending`, and orders every change of the entries after the writer has let go of a
    // snapshot that shared their storage.
    std::mutex mutex;
    // The newest list not yet written: changes made while a write runs are written once, as the
    // newest of them.
    std::optional<QList<Entry>> pending;
};

VocabularyStore::VocabularyStore(QObject *parent)
    : VocabularyStore(storageURL(), AppServices::clock(), &Analytics::track, parent)
{ }

VocabularyStore::VocabularyStore(QString fileURL, const platform::Clock &clock, EventSink track, QObject *parent)
    : QObject(parent)
    , m_fileURL(std::move(fileURL))
    , m_clock(clock)
    , m_track(std::move(track))
    , m_writer(std::make_shared<WriterState>())
{
    // The last change must reach the disk even when the application quits right after it.
    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &VocabularyStore::flush);
    load();
}

VocabularyStore::~VocabularyStore() = default;

QString VocabularyStore::storageURL()
{
    const QString support = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(support).filePath(QStringLiteral("Quorvane/vocabulary.json"));
}

// --- file form -------------------------------------------------------------------------------------

QByteArray VocabularyStore::encode(const QList<Entry> &entries)
{
    QJsonArray array;
    for (const Entry &entry : entries) {
        array.append(QJsonObject {
            { QStringLiteral("id"), entry.id.toString(QUuid::WithoutBraces).toUpper() },
            { QStringLiteral("misheard"), entry.misheard },
            { QStringLiteral("correct"), entry.correct },
            { QStringLiteral("addedAt"), platform::IsoJson::formatDate(entry.addedAt) },
        });
    }
    return platform::IsoJson::encodePretty(array);
}

std::optional<QList<VocabularyStore::Entry>> VocabularyStore::decode(const QByteArray &bytes, QString *problem)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (problem)
            *problem = parseError.errorString();
        return std::nullopt;
    }
    if (!document.isArray()) {
        if (problem)
            *problem = QStringLiteral("the file is not a JSON array");
        return std::nullopt;
    }
    QList<Entry> entries;
    for (const QJsonValue &value : document.array()) {
        if (!value.isObject()) {
            if (problem)
                *problem = QStringLiteral("an entry is not a JSON object");
            return std::nullopt;
        }
        const QJsonObject object = value.toObject();
        Entry entry;
        QString id;
        QString addedAt;
        if (!readString(object, QStringLiteral("id"), id, problem)
            || !readString(object, QStringLiteral("misheard"), entry.misheard, problem)
            || !readString(object, QStringLiteral("correct"), entry.correct, problem)
            || !readString(object, QStringLiteral("addedAt"), addedAt, problem))
            return std::nullopt;
        if (!isUuidText(id)) {
            if (problem)
                *problem = QStringLiteral("entry id \"%1\" is not a UUID").arg(id);
            return std::nullopt;
        }
        entry.id = QUuid::fromString(id);
        const auto date = platform::IsoJson::parseDateWholeSeconds(addedAt);
        if (!date) {
            if (problem)
                *problem = QStringLiteral("entry date \"%1\" is not an ISO 8601 date in whole seconds").arg(addedAt);
            return std::nullopt;
        }
        entry.addedAt = *date;
        entries.append(entry);
    }
    return entries;
}

// --- loading and saving ----------------------------------------------------------------------------

void VocabularyStore::load()
{
    // A save cut short (a kill, a power cut) leaves its temporary file beside the real one.
    platform::removeStaleSaveFiles(m_fileURL);
    if (!QFileInfo::exists(m_fileURL))
        return;
    QFile file(m_fileURL);
    QString problem;
    std::optional<QList<Entry>> decoded;
    if (file.open(QIODevice::ReadOnly))
        decoded = decode(file.readAll(), &problem);
    else
        problem = file.errorString();
    if (!decoded) {
        Log::warn(logCategory, QStringLiteral("load error — starting fresh"),
            ErrorInfo { QStringLiteral("DecodingError"), problem });
        m_writer->keepUnreadableFile = true;
        return;
    }
    m_entries = std::move(*decoded);
}

namespace {

// The user's own words: only the owner may read the file and its kept copies.
constexpr auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Copies an unreadable vocabulary file next to itself under a name no other copy has taken.
std::optional<QString> keepCopyOf(const QString &path)
{
    for (int n = 1; n < 1000; ++n) {
        const QString candidate
            = path + QStringLiteral(".unreadable") + (n == 1 ? QString() : QStringLiteral("-%1").arg(n));
        if (QFileInfo::exists(candidate))
            continue;
        if (!QFile::copy(path, candidate))
            return std::nullopt;
        QFile::setPermissions(candidate, ownerOnly);
        return candidate;
    }
    return std::nullopt;
}

} // namespace

void VocabularyStore::persist()
{
    bool schedule = false;
    {
        std::lock_guard lock(m_writer->mutex);
        schedule = !m_writer->pending.has_value();
        m_writer->pending = m_entries;
    }
    if (schedule)
        m_queue.async([path = m_fileURL, writer = m_writer]() { writeNewest(path, *writer); });
}

void VocabularyStore::writeNewest(const QString &path, WriterState &writer)
{
    QList<Entry> snapshot;
    {
        std::lock_guard lock(writer.mutex);
        if (!writer.pending)
            return;
        snapshot = std::move(*writer.pending);
        writer.pending.reset();
    }
    write(path, writer, snapshot);
    // The snapshot may share its storage with the entries of the main thread, which change it in
    // place once nothing else holds it: let go of it where the next change looks.
    std::lock_guard lock(writer.mutex);
    snapshot = QList<Entry>();
}

void VocabularyStore::write(const QString &path, WriterState &writer, const QList<Entry> &snapshot)
{
    const auto fail = [](const QString &reason) {
        Log::error(logCategory, QStringLiteral("persist failed — custom words may be lost on relaunch"),
            ErrorInfo { QStringLiteral("FileError"), reason });
    };
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return fail(QStringLiteral("cannot create the folder"));

    if (writer.keepUnreadableFile) {
        if (info.exists()) {
            const auto kept = keepCopyOf(path);
            // Without a copy the user's unreadable file would be gone for good: keep it and skip the write.
            if (!kept)
                return fail(QStringLiteral("cannot keep a copy of the unreadable file"));
            Log::info(
                logCategory, QStringLiteral("persist: kept the unreadable file as ") + QFileInfo(*kept).fileName());
        }
        writer.keepUnreadableFile = false;
    }

    // Replaced whole or not at all: a write that fails (a full disk) leaves the last list in place.
    platform::AtomicFile file(path, ownerOnly);
    if (!file.open() || !file.write(encode(snapshot)) || !file.commit())
        return fail(file.errorString());
}

void VocabularyStore::flush()
{
    m_queue.flush();
}

void VocabularyStore::eraseAll()
{
    bool changed = false;
    {
        // A write still pending is dropped with the list it would have written.
        std::lock_guard lock(m_writer->mutex);
        changed = !m_entries.isEmpty();
        m_entries.clear();
        m_writer->pending.reset();
    }
    if (changed)
        entriesDidChange();
    m_queue.sync([path = m_fileURL, writer = m_writer]() {
        writer->keepUnreadableFile = false;
        platform::removeStoreFiles(path, QStringLiteral("\\.unreadable(?:-[0-9]+)?"));
    });
}

// --- operations ------------------------------------------------------------------------------------

QString VocabularyStore::buildPrompt() const
{
    if (m_entries.isEmpty())
        return {};
    QStringList terms;
    for (qsizetype i = 0; i < m_entries.size() && i < promptEntryLimit; ++i)
        terms.append(m_entries[i].correct);
    return QStringLiteral("Vocabulary: ") + terms.join(QStringLiteral(", ")) + QLatin1Char('.');
}

QString VocabularyStore::applyCorrections(const QString &text) const
{
    if (!m_corrector) {
        QList<VocabularyCorrector::Rule> rules;
        rules.reserve(m_entries.size());
        for (const Entry &entry : m_entries)
            rules.append({ entry.misheard, entry.correct });
        m_corrector = std::make_unique<VocabularyCorrector>(std::move(rules));
        // Said once: every change of a list that long builds a corrector again.
        if (m_corrector->isTooLongToScan() && !std::exchange(m_saidTooLongToScan, true)) {
            Log::info(logCategory,
                QStringLiteral("applyCorrections: the misheard forms are too long in all for the fast scan; "
                               "corrections run rule by rule"));
        }
    }
    return m_corrector->apply(text);
}

void VocabularyStore::entriesDidChange()
{
    m_corrector.reset();
    Q_EMIT entriesChanged();
}

void VocabularyStore::add(const QString &misheard, const QString &correct)
{
    const QString trimmedMisheard = misheard.trimmed();
    const QString trimmedCorrect = correct.trimmed();
    if (trimmedCorrect.isEmpty())
        return;
    const QDateTime now = platform::toDateTime(m_clock.now());
    {
        std::lock_guard lock(m_writer->mutex);
        const auto existing = std::find_if(m_entries.cbegin(), m_entries.cend(),
            [&](const Entry &entry) { return entry.correct.compare(trimmedCorrect, Qt::CaseInsensitive) == 0; });
        if (existing != m_entries.cend()) {
            Entry &entry = m_entries[existing - m_entries.cbegin()];
            entry.misheard = trimmedMisheard;
            entry.addedAt = now;
        } else {
            m_entries.prepend(Entry { QUuid::createUuid(), trimmedMisheard, trimmedCorrect, now });
        }
    }
    entriesDidChange();
    if (m_track)
        m_track(QStringLiteral("vocabulary_added"), { { QStringLiteral("total_entries"), m_entries.size() } });
    persist();
}

void VocabularyStore::remove(const Entry &entry)
{
    // `entry` may be an element of entries() itself, whose storage the removal can free.
    const QUuid id = entry.id;
    qsizetype removed = 0;
    {
        std::lock_guard lock(m_writer->mutex);
        removed = m_entries.removeIf([&](const Entry &e) { return e.id == id; });
    }
    if (removed > 0)
        entriesDidChange();
    if (m_track)
        m_track(QStringLiteral("vocabulary_removed"), { { QStringLiteral("total_entries"), m_entries.size() } });
    persist();
}

} // namespace quorvane

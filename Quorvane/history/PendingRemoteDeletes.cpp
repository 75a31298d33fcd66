#include "Quorvane/history/PendingRemoteDeletes.h"

#include "Quorvane/diagnostics/Log.h"
#include "platform/IsoJson.h"
#include "platform/StaleSaveFiles.h"
#include "platform/StoreFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace quorvane {

namespace {

const QString kCategory = QStringLiteral("sync");
const QString kDeletesKey = QStringLiteral("deletes");
const QString kHistoryAccountKey = QStringLiteral("historyAccount");
const QString kRemoteIDKey = QStringLiteral("remoteID");
const QString kAccountKey = QStringLiteral("account");

constexpr auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

bool fail(QString *problem, const QString &reason)
{
    if (problem)
        *problem = reason;
    return false;
}

// An optional text: absent or null is "none"; anything but text fails.
bool readOptionalText(const QJsonObject &object, const QString &key, std::optional<QString> &out, QString *problem)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        out.reset();
        return true;
    }
    if (!value.isString())
        return fail(problem, QStringLiteral("\"%1\" is not text").arg(key));
    out = value.toString();
    return true;
}

} // namespace

PendingRemoteDeletes::PendingRemoteDeletes(QString folder)
    : m_folder(std::move(folder))
    , m_filePath(QDir(m_folder).filePath(fileName))
{
    load();
}

PendingRemoteDeletes::~PendingRemoteDeletes()
{
    m_queue.shutdown();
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
    if (!readOptionalText(root, kHistoryAccountKey, contents.historyAccount, problem))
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
        if (!readOptionalText(object, kAccountKey, entry.account, problem))
            return std::nullopt;
        if (!seen.contains(entry.remoteID)) {
            seen.insert(entry.remoteID);
            contents.deletes.append(std::move(entry));
        }
    }
    return contents;
}

// --- Store --------------------------------------------------------------------------------------

void PendingRemoteDeletes::load()
{
    platform::removeStaleSaveFiles(m_filePath);
    QFile file(m_filePath);
    if (!file.exists())
        return;
    QString problem;
    std::optional<Contents> loaded;
    if (file.open(QIODevice::ReadOnly))
        loaded = decode(file.readAll(), &problem);
    else
        problem = file.errorString();
    if (!loaded) {
        // Nothing in it can be trusted: the deletes it held are lost, which is what happened
        // before they were remembered at all. The next change writes a sound file over it.
        Log::warn(kCategory, QStringLiteral("load: the remembered deletes could not be read; starting without them"),
            ErrorInfo { QStringLiteral("DecodingError"), problem });
        return;
    }
    m_contents = std::move(*loaded);
    for (const Entry &entry : std::as_const(m_contents.deletes))
        m_ids.insert(entry.remoteID);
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
    bool changed = false;
    for (const QString &remoteID : remoteIDs) {
        if (remoteID.isEmpty() || m_ids.contains(remoteID))
            continue;
        m_ids.insert(remoteID);
        m_contents.deletes.append({ remoteID, account });
        changed = true;
    }
    if (changed)
        persist();
}

void PendingRemoteDeletes::remove(const QString &remoteID)
{
    if (!m_ids.remove(remoteID))
        return;
    m_contents.deletes.removeIf([&](const Entry &entry) { return entry.remoteID == remoteID; });
    persist();
}

void PendingRemoteDeletes::setHistoryAccount(const QString &account)
{
    if (m_contents.historyAccount == account)
        return;
    m_contents.historyAccount = account;
    persist();
}

void PendingRemoteDeletes::erase()
{
    m_contents = {};
    m_ids.clear();
    {
        std::lock_guard lock(m_pendingMutex);
        m_pending.reset();
    }
    // After any write already under way, so none lands once the file is gone.
    m_queue.sync([this]() { platform::removeStoreFiles(m_filePath); });
}

void PendingRemoteDeletes::flush()
{
    m_queue.flush();
}

void PendingRemoteDeletes::persist()
{
    bool schedule = false;
    {
        std::lock_guard lock(m_pendingMutex);
        // One queued write always takes the newest snapshot: a "Clear all" of thousands of records
        // writes a few times, not once per record.
        schedule = !m_pending.has_value();
        m_pending = m_contents;
    }
    if (schedule)
        m_queue.async([this]() { writePending(); });
}

void PendingRemoteDeletes::writePending()
{
    Contents snapshot;
    {
        std::lock_guard lock(m_pendingMutex);
        if (!m_pending)
            return;
        snapshot = std::move(*m_pending);
        m_pending.reset();
    }
    const auto failed = [](const QString &reason) {
        Log::error(kCategory, QStringLiteral("persist: the remembered deletes could not be written"),
            ErrorInfo { QStringLiteral("FileError"), reason });
    };
    if (!QDir().mkpath(m_folder))
        return failed(QStringLiteral("The folder could not be created."));
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly))
        return failed(file.errorString());
    // The record ids and accounts are the user's: only the owner may read them.
    file.setPermissions(kOwnerOnly);
    const QByteArray data = encode(snapshot);
    if (file.write(data) != data.size() || !file.commit())
        return failed(file.errorString());
}

} // namespace quorvane

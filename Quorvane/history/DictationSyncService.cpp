#include "Quorvane/history/DictationSyncService.h"

#include "Quorvane/diagnostics/Analytics.h"
#include "Quorvane/diagnostics/AuthorizedSender.h"
#include "Quorvane/diagnostics/DeviceID.h"
#include "Quorvane/diagnostics/Log.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/HttpTransport.h"
#include "platform/HttpTransportError.h"
#include "platform/IsoJson.h"
#include "platform/ServiceEndpoints.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTextBoundaryFinder>

#include <cmath>

namespace quorvane {

namespace {

const QString kCategory = QStringLiteral("sync");
const QString kAccountHeader = QStringLiteral("X-Trelvo-Account-Id");
const QString kDecodingFailed = QStringLiteral("The data couldn’t be read because it isn’t in the correct format.");
const QString kEncodingFailed = QStringLiteral("The data couldn’t be written because it isn’t in the correct format.");

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

// A delete answered so stays remembered and goes again at the next start or sync: it was not
// answered, the session was not taken, or the service could not take it just then.
bool deleteMayGoAgain(int status)
{
    return status < 0 || status == 401 || status == 408 || status == 429 || (status >= 500 && status <= 599);
}

ErrorInfo transportError(const QString &description)
{
    return ErrorInfo { QStringLiteral("NetworkError"), description };
}

ErrorInfo decodingError()
{
    return ErrorInfo { QStringLiteral("DecodingError"), kDecodingFailed };
}

ErrorInfo encodingError()
{
    return ErrorInfo { QStringLiteral("EncodingError"), kEncodingFailed };
}

QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

int graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// An optional date key: absent or null is fine; anything else must be a whole-second date.
bool validOptionalDate(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    return value.isString() && platform::IsoJson::parseDateWholeSeconds(value.toString()).has_value();
}

bool validOptionalText(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isUndefined() || value.isNull() || value.isString();
}

// "", "." and ".." name no record in a URL path; no delete of theirs can ever be sent.
bool namesOneRecord(const QString &remoteID)
{
    return !remoteID.isEmpty() && remoteID != QLatin1String(".") && remoteID != QLatin1String("..");
}

// The account whose session `request` carries: every answer to it is that account's (a request is
// never sent again under another one).
std::optional<QString> accountOf(const platform::HttpRequest &request)
{
    const QByteArray account = request.header(kAccountHeader.toUtf8());
    return account.isEmpty() ? std::nullopt : std::optional<QString>(QString::fromUtf8(account));
}

} // namespace

DictationSyncService::DictationSyncService(Dependencies deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
{
    Q_ASSERT(m_deps.history && m_deps.network && m_deps.defaults && m_deps.clock);
    m_pendingDeletes = std::make_unique<PendingRemoteDeletes>(QFileInfo(m_deps.history->fileURL()).absolutePath());
    const QVariant stored = m_deps.defaults->value(lastFetchAtKey);
    // Only a stored date counts; text or numbers under the key are ignored.
    if (stored.typeId() == QMetaType::QDateTime && stored.toDateTime().isValid())
        m_lastFetchAt = stored.toDateTime();
    // Saving turned back on opens the way for the deletes made while it was off.
    connect(m_deps.defaults, &platform::Defaults::changed, this, [this](const QString &key) {
        if (key == TranscriptHistory::saveDictationsEnabledKey && m_deps.history->isSavingEnabled())
            sendRememberedDeletes();
    });
    // A delete is remembered before the history drops the item, and is on disk before the
    // history's file stops holding it: whenever the app ends, one of the two files keeps it.
    m_deps.history->setWriteBarrier(m_pendingDeletes->writeBarrier());
    dropItemsDeletedHere();
}

DictationSyncService::~DictationSyncService()
{
    m_lifetime.cancel();
}

// --- Requests -----------------------------------------------------------------------------------

const TranscriptHistory::Item *DictationSyncService::findItem(const QUuid &id) const
{
    const auto &items = m_deps.history->items();
    const auto it
        = std::find_if(items.begin(), items.end(), [&](const TranscriptHistory::Item &item) { return item.id == id; });
    return it == items.end() ? nullptr : &*it;
}

bool DictationSyncService::gate() const
{
    if (!m_deps.history->isSavingEnabled())
        return false;
    // The headers exist exactly while a signed-in session does.
    return m_deps.authorizationHeaders && !m_deps.authorizationHeaders().isEmpty();
}

std::optional<QString> DictationSyncService::currentAccount() const
{
    const AuthorizationHeaders headers
        = m_deps.authorizationHeaders ? m_deps.authorizationHeaders() : AuthorizationHeaders {};
    for (const auto &[name, value] : headers) {
        if (name.compare(kAccountHeader, Qt::CaseInsensitive) == 0 && !value.isEmpty())
            return value;
    }
    return std::nullopt;
}

void DictationSyncService::noteHistoryAccount()
{
    if (const auto account = currentAccount())
        m_pendingDeletes->setHistoryAccount(*account);
}

void DictationSyncService::rememberDeletes(const QStringList &remoteIDs)
{
    // A record's own account where it is known; else the signed-in one, and signed out, the
    // account the history last synchronised with.
    std::optional<QString> fallback = currentAccount();
    if (!fallback)
        fallback = m_pendingDeletes->historyAccount();
    QList<PendingRemoteDeletes::Entry> entries;
    entries.reserve(remoteIDs.size());
    for (const QString &remoteID : remoteIDs) {
        if (!namesOneRecord(remoteID))
            continue;
        const std::optional<QString> owner = m_pendingDeletes->ownerOf(remoteID);
        entries.append({ remoteID, owner ? owner : fallback });
    }
    m_pendingDeletes->add(entries);
}

bool DictationSyncService::ownedByAnotherAccount(const QString &remoteID) const
{
    std::optional<QString> owner = m_pendingDeletes->ownerOf(remoteID);
    if (!owner)
        owner = m_pendingDeletes->accountOf(remoteID);
    return owner && owner != currentAccount();
}

void DictationSyncService::dropItemsDeletedHere()
{
    // The app ended after a delete was remembered and before the history's file dropped the item:
    // the user deleted it, so it is not shown again.
    if (m_pendingDeletes->contents().deletes.isEmpty())
        return;
    QList<TranscriptHistory::Item> deleted;
    for (const TranscriptHistory::Item &item : m_deps.history->items()) {
        if (item.remoteID && m_pendingDeletes->contains(*item.remoteID))
            deleted.append(item);
    }
    for (const TranscriptHistory::Item &item : std::as_const(deleted))
        m_deps.history->remove(item);
}

std::optional<QUrl> DictationSyncService::collectionUrl(const QString &query) const
{
    const QUrl url = platform::joinUrl(m_deps.productApi, collectionPath + query);
    // The requests carry the session token: never over a plain-text link to a remote host.
    if (!url.isValid() || !platform::isTrustedTransport(url))
        return std::nullopt;
    return url;
}

std::optional<QUrl> DictationSyncService::recordUrl(const QString &remoteID) const
{
    // The id comes from the server: escape it so it names one record and nothing else.
    if (!namesOneRecord(remoteID))
        return std::nullopt;
    const QString segment = QString::fromLatin1(QUrl::toPercentEncoding(remoteID));
    const QUrl url = platform::joinUrl(m_deps.productApi, collectionPath + QLatin1Char('/') + segment);
    if (!url.isValid() || !platform::isTrustedTransport(url))
        return std::nullopt;
    return url;
}

std::optional<platform::HttpRequest> DictationSyncService::makeRequest(const QUrl &url, bool hasBody) const
{
    const AuthorizationHeaders headers
        = m_deps.authorizationHeaders ? m_deps.authorizationHeaders() : AuthorizationHeaders {};
    if (headers.isEmpty())
        return std::nullopt;
    platform::HttpRequest request;
    request.url = url;
    request.timeout = std::chrono::milliseconds(requestTimeoutMs);
    // The session token rides along: the HTTP layer keeps it to this origin and to https.
    request.carriesCredentials = true;
    if (hasBody)
        request.headers.append({ QByteArray("Content-Type"), QByteArray("application/json") });
    for (const auto &[name, value] : headers)
        request.headers.append({ name.toUtf8(), value.toUtf8() });
    request.headers.append({ "X-Device-Id", DeviceID::current(*m_deps.defaults).toUtf8() });
    request.headers.append({ QByteArray("X-Client-Platform"), QByteArray("macos") });
    return request;
}

QCoro::Task<DictationSyncService::Response> DictationSyncService::send(
    platform::HttpRequest request, QByteArray verb, QByteArray body)
{
    request.method = verb;
    request.body = std::move(body);
    Response response;
    try {
        const AuthorizedSender::Reply sent = co_await AuthorizedSender::send(
            m_deps.network, std::move(request), m_deps.authorizationHeaders, m_deps.renewal, m_lifetime);
        response.status = sent.reply.response.statusCode;
        response.body = sent.reply.data;
    } catch (const platform::HttpTransportError &error) {
        // No complete reply (refused, time-out, a reply cut short, a redirect elsewhere): status -1.
        response.errorString = error.message();
    }
    co_return response;
}

std::optional<QByteArray> DictationSyncService::createPayload(
    const QString &transcript, double durationSeconds, const QDateTime &createdAt, const QString &deviceLabel)
{
    // JSON has no form for NaN or infinity.
    if (!std::isfinite(durationSeconds) || !createdAt.isValid())
        return std::nullopt;
    const QJsonObject payload {
        { QStringLiteral("transcript"), transcript },
        { QStringLiteral("durationSeconds"), durationSeconds },
        { QStringLiteral("createdAt"), platform::IsoJson::formatDate(createdAt) },
        { QStringLiteral("deviceLabel"), deviceLabel },
    };
    return platform::IsoJson::encodePretty(payload);
}

std::optional<QString> DictationSyncService::decodeCreateResponse(const QByteArray &body)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue id = object.value(QStringLiteral("id"));
    if (!id.isString() || !validOptionalDate(object, QStringLiteral("createdAt")))
        return std::nullopt;
    return id.toString();
}

std::optional<QList<DictationSyncService::RemoteRecord>> DictationSyncService::decodeListResponse(
    const QByteArray &body)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue items = document.object().value(QStringLiteral("items"));
    if (!items.isArray())
        return std::nullopt;
    QList<RemoteRecord> records;
    for (const QJsonValue &value : items.toArray()) {
        if (!value.isObject())
            return std::nullopt;
        const QJsonObject object = value.toObject();
        const QJsonValue id = object.value(QStringLiteral("id"));
        const QJsonValue transcript = object.value(QStringLiteral("transcript"));
        const QJsonValue duration = object.value(QStringLiteral("durationSeconds"));
        const QJsonValue createdAt = object.value(QStringLiteral("createdAt"));
        const QJsonValue deviceLabel = object.value(QStringLiteral("deviceLabel"));
        const QJsonValue favorite = object.value(QStringLiteral("favorite"));
        if (!id.isString() || !transcript.isString() || !duration.isDouble() || !createdAt.isString())
            return std::nullopt;
        const auto date = platform::IsoJson::parseDateWholeSeconds(createdAt.toString());
        if (!date || !validOptionalText(object, QStringLiteral("deviceLabel"))
            || !validOptionalText(object, QStringLiteral("platform")))
            return std::nullopt;
        if (!favorite.isUndefined() && !favorite.isNull() && !favorite.isBool())
            return std::nullopt;
        RemoteRecord record;
        record.id = id.toString();
        record.transcript = transcript.toString();
        record.durationSeconds = duration.toDouble();
        record.createdAt = *date;
        if (deviceLabel.isString())
            record.deviceLabel = deviceLabel.toString();
        record.favorite = favorite.toBool(false);
        records.append(std::move(record));
    }
    return records;
}

void DictationSyncService::track(const QString &event, const QVariantMap &properties) const
{
    if (m_deps.track)
        m_deps.track(event, properties);
    else
        Analytics::track(event, properties);
}

void DictationSyncService::setFetching(bool fetching)
{
    if (m_isFetching == fetching)
        return;
    m_isFetching = fetching;
    if (!fetching)
        m_fetchEnded.wakeAll();
    Q_EMIT isFetchingChanged();
}

// --- Operations ---------------------------------------------------------------------------------

QCoro::Task<> DictationSyncService::push(QUuid localID, QString transcript, double durationSeconds, QString deviceLabel)
{
    if (!gate())
        co_return;
    noteHistoryAccount();
    const auto url = collectionUrl();
    if (!url)
        co_return;
    const auto request = makeRequest(*url, true);
    if (!request)
        co_return;
    const auto body
        = createPayload(transcript, durationSeconds, platform::toDateTime(m_deps.clock->now()), deviceLabel);
    if (!body) {
        Log::error(kCategory, QStringLiteral("Dictation push: JSON encoding failed — aborting push"), encodingError());
        co_return;
    }
    // The backfill may already be uploading this item, or have linked it: one record per item.
    if (m_uploading.contains(localID))
        co_return;
    if (const auto *item = findItem(localID); item && item->remoteID)
        co_return;

    QPointer<DictationSyncService> self(this);
    m_uploading.insert(localID);
    const bool known = findItem(localID) != nullptr;
    const quint64 epoch = m_epoch;
    const std::optional<QString> account = accountOf(*request);
    const Response response = co_await send(*request, "POST", *body);
    if (!self)
        co_return;
    m_uploading.remove(localID);
    if (epoch != m_epoch)
        co_return;

    if (response.status < 0) {
        Log::warn(kCategory, QStringLiteral("Dictation push failed."), transportError(response.errorString));
        co_return;
    }
    if (!isSuccess(response.status)) {
        Log::warn(kCategory,
            QStringLiteral("Dictation push: server returned HTTP %1 — item not synced.").arg(response.status));
        co_return;
    }
    const auto remoteID = decodeCreateResponse(response.body);
    if (!remoteID) {
        Log::warn(kCategory, QStringLiteral("Dictation push failed."), decodingError());
        co_return;
    }
    // An item deleted while its record was being created takes the record with it.
    if (known && !linkCreated(localID, *remoteID, account))
        co_return;
    track(QStringLiteral("dictation_synced"),
        { { QStringLiteral("duration_seconds"), static_cast<int>(std::lround(durationSeconds)) },
            { QStringLiteral("characters"), graphemeCount(transcript) } });
    co_await sendFavoriteOfLinked(localID, *remoteID);
}

bool DictationSyncService::linkCreated(
    const QUuid &localID, const QString &remoteID, const std::optional<QString> &account)
{
    // Whatever happens next, the record is the account's that created it: a delete goes there.
    if (account)
        m_pendingDeletes->setOwner({ remoteID }, *account);
    TranscriptHistory &history = *m_deps.history;
    if (findItem(localID)) {
        history.attachRemoteID(remoteID, localID);
        if (m_isFetching)
            m_linkedDuringFetch.insert(remoteID);
        return true;
    }
    // Deleted while the record was being created: delete the record too, or the next fetch
    // brings the dictation back. A fetch may already have merged a copy of it.
    QList<TranscriptHistory::Item> copies;
    for (const auto &candidate : history.items()) {
        if (candidate.remoteID == remoteID)
            copies.append(candidate);
    }
    // The delete first: it is remembered before the history drops a copy.
    (void)deleteRemote(remoteID);
    for (const auto &copy : copies)
        history.remove(copy);
    return false;
}

QCoro::Task<> DictationSyncService::sendFavoriteOfLinked(QUuid localID, QString remoteID)
{
    // The create request carries no favourite: a star set while the item was unsynced must reach
    // the server before a fetch copies the server's "false" onto the item. `setFavorite` marks the
    // record at once, so a fetch that lands while the request is out keeps the star.
    const auto *item = findItem(localID);
    if (item && item->favorite && item->remoteID == remoteID)
        (void)co_await setFavorite(remoteID, true);
}

QCoro::Task<> DictationSyncService::fetchAll()
{
    if (!gate())
        co_return;
    const auto url = collectionUrl(QStringLiteral("?limit=%1").arg(fetchLimit));
    if (!url)
        co_return;
    noteHistoryAccount();
    // Before the list is read, so that the records it may still hold are on their way out.
    sendRememberedDeletes();

    if (m_isFetching) {
        // One fetch (and so one backfill) at a time: overlapping ones would upload the same
        // unsynced items twice. A second caller waits for the running fetch (and for any started
        // as it ended) and shares its result.
        while (m_isFetching) {
            if (!co_await m_fetchEnded.wait())
                co_return;
        }
        co_return;
    }

    QPointer<DictationSyncService> self(this);

    setFetching(true);
    m_linkedDuringFetch.clear();
    m_deletedDuringFetch.clear();
    m_favoritesAcceptedDuringFetch.clear();
    co_await runFetch();
    if (!self)
        co_return;
    m_linkedDuringFetch.clear();
    m_deletedDuringFetch.clear();
    m_favoritesAcceptedDuringFetch.clear();
    setFetching(false);
}

QCoro::Task<> DictationSyncService::runFetch()
{
    const auto url = collectionUrl(QStringLiteral("?limit=%1").arg(fetchLimit));
    const auto request = url ? makeRequest(*url, false) : std::nullopt;
    if (!request)
        co_return;

    QPointer<DictationSyncService> self(this);
    const quint64 epoch = m_epoch;
    const std::optional<QString> account = accountOf(*request);
    const Response response = co_await send(*request, "GET");
    if (!self || epoch != m_epoch)
        co_return;
    if (response.status < 0) {
        Log::warn(kCategory, QStringLiteral("Dictation fetch failed."), transportError(response.errorString));
        co_return;
    }
    if (!isSuccess(response.status)) {
        Log::warn(kCategory,
            QStringLiteral("Dictation fetchAll: server returned HTTP %1 — fetch aborted.").arg(response.status));
        co_return;
    }
    const auto records = decodeListResponse(response.body);
    if (!records) {
        Log::warn(kCategory, QStringLiteral("Dictation fetch failed."), decodingError());
        co_return;
    }

    dropItemsDeletedHere();
    TranscriptHistory &history = *m_deps.history;
    QSet<QString> fetchedIDs;
    std::optional<QDateTime> oldest;
    QList<TranscriptHistory::Item> merged;
    merged.reserve(records->size());
    for (const RemoteRecord &record : *records) {
        fetchedIDs.insert(record.id);
        if (!oldest || record.createdAt < *oldest)
            oldest = record.createdAt;
        // Deleted here while the list was on its way (the reply is older than the delete), or
        // deleted here and not yet at the server.
        if (m_deletesOutstanding.contains(record.id) || m_deletedDuringFetch.contains(record.id)
            || m_pendingDeletes->contains(record.id))
            continue;
        TranscriptHistory::Item item;
        item.id = QUuid::createUuid();
        item.text = record.transcript;
        item.createdAt = record.createdAt;
        item.durationSeconds = record.durationSeconds;
        item.remoteID = record.id;
        item.deviceLabel = record.deviceLabel;
        item.favorite = favoriteOverride(record.id).value_or(record.favorite);
        merged.append(item);
    }
    if (account)
        m_pendingDeletes->setOwner(QStringList(fetchedIDs.begin(), fetchedIDs.end()), *account);
    history.mergeRemote(merged);
    // A full page may hide older records, so only a complete list prunes. An empty one is the
    // user's cloud being empty (the records were deleted on another device): every synced item
    // goes. Failed, cut-short and undecodable replies never get here.
    if (records->size() < fetchLimit)
        history.pruneRemoteLinked(fetchedIDs | m_linkedDuringFetch, oldest);
    // Owners are kept for the records the history links and those with a delete on its way or
    // remembered: a delete remembered under no account goes to its record's owner, whichever
    // account syncs first.
    QSet<QString> linked(m_deletesOutstanding.keyBegin(), m_deletesOutstanding.keyEnd());
    for (const PendingRemoteDeletes::Entry &entry : m_pendingDeletes->contents().deletes)
        linked.insert(entry.remoteID);
    for (const TranscriptHistory::Item &item : history.items()) {
        if (item.remoteID)
            linked.insert(*item.remoteID);
    }
    m_pendingDeletes->retainOwners(linked);

    const QDateTime now = platform::toDateTime(m_deps.clock->now());
    if (m_lastFetchAt != now) {
        m_lastFetchAt = now;
        Q_EMIT lastFetchAtChanged();
    }
    m_deps.defaults->setValue(lastFetchAtKey, now);
    track(QStringLiteral("sync_fetch_completed"), { { QStringLiteral("items"), static_cast<int>(records->size()) } });

    co_await backfillIfNeeded();
}

QCoro::Task<> DictationSyncService::backfillIfNeeded()
{
    if (!gate())
        co_return;
    if (m_deps.defaults->boolValue(didBackfillKey, false) || m_backfillRunning)
        co_return;
    const QList<TranscriptHistory::Item> items = m_deps.history->unsyncedItems(backfillLimit);
    if (items.isEmpty()) {
        m_deps.defaults->setValue(didBackfillKey, true);
        co_return;
    }
    const auto url = collectionUrl();
    if (!url)
        co_return;

    QPointer<DictationSyncService> self(this);
    m_backfillRunning = true;
    for (const TranscriptHistory::Item &item : items) {
        const auto request = makeRequest(*url, true);
        if (!request) {
            // Signed out mid-way: a later fetch tries again.
            m_backfillRunning = false;
            co_return;
        }
        // While earlier rows were in flight the item may have been linked (a push or a fetch),
        // deleted, or be on its way up already: posting it again would create a duplicate record.
        const auto &current = m_deps.history->items();
        const auto found = std::find_if(
            current.begin(), current.end(), [&](const TranscriptHistory::Item &c) { return c.id == item.id; });
        if (found == current.end() || found->remoteID || m_uploading.contains(item.id))
            continue;

        const auto body = createPayload(item.text, item.durationSeconds, item.createdAt,
            item.deviceLabel.value_or(TranscriptHistory::defaultDeviceLabel()));
        if (!body) {
            Log::error(kCategory,
                QStringLiteral("Dictation backfill: JSON encoding failed for item %1 — skipping row")
                    .arg(uuidText(item.id)),
                encodingError());
            continue;
        }
        m_uploading.insert(item.id);
        const quint64 epoch = m_epoch;
        const std::optional<QString> account = accountOf(*request);
        const Response response = co_await send(*request, "POST", *body);
        if (!self)
            co_return;
        m_uploading.remove(item.id);
        if (epoch != m_epoch) {
            m_backfillRunning = false;
            co_return;
        }
        if (response.status < 0) {
            Log::warn(
                kCategory, QStringLiteral("Dictation backfill row failed."), transportError(response.errorString));
            continue;
        }
        if (!isSuccess(response.status)) {
            Log::warn(kCategory,
                QStringLiteral("Dictation backfill: server returned HTTP %1 for item %2 — skipping row.")
                    .arg(response.status)
                    .arg(uuidText(item.id)));
            continue;
        }
        const auto remoteID = decodeCreateResponse(response.body);
        if (!remoteID) {
            Log::warn(kCategory, QStringLiteral("Dictation backfill row failed."), decodingError());
            continue;
        }
        if (!linkCreated(item.id, *remoteID, account))
            continue;
        co_await sendFavoriteOfLinked(item.id, *remoteID);
        if (!self)
            co_return;
    }
    m_backfillRunning = false;
    m_deps.defaults->setValue(didBackfillKey, true);
    track(QStringLiteral("sync_backfill_completed"), { { QStringLiteral("items"), static_cast<int>(items.size()) } });
}

QCoro::Task<> DictationSyncService::deleteRemote(QString remoteID)
{
    // The user asked for the record to go: a delete that cannot be sent now is remembered, or the
    // next fetch after saving is turned on (or after a sign-in) would bring it back. Another
    // account's record waits for that account: the signed-in one would answer that it has no
    // such record, and the record would stay where it is.
    if (!gate() || ownedByAnotherAccount(remoteID)) {
        rememberDeletes({ remoteID });
        co_return;
    }
    if (!recordUrl(remoteID))
        co_return;
    noteHistoryAccount();
    // Remembered, and on disk, before the request leaves; forgotten only once answered. A quit or
    // a crash while it is queued, written or on the wire leaves it for the next start.
    m_pendingDeletes->add({ remoteID }, currentAccount());

    QPointer<DictationSyncService> self(this);
    ++m_deletesOutstanding[remoteID];
    ++m_deletesSending;
    const quint64 epoch = m_epoch;
    bool onDisk = co_await m_pendingDeletes->written();
    if (!self)
        co_return;
    if (!onDisk && epoch == m_epoch) {
        // Not written (a full disk): sent now, the service would drop the record while
        // history.json, which is not replaced either until the delete is on disk, still holds the
        // dictation, and the next start would show it again for good. It waits here, in memory,
        // for a later write to succeed; a quit before that leaves the dictation in the history and
        // at the service alike.
        ++m_deletesWaitingForRoom;
        onDisk = co_await m_pendingDeletes->writtenAtLast();
        if (!self)
            co_return;
        --m_deletesWaitingForRoom;
    }
    // Signed out, saving turned off or another account signed in meanwhile: it stays remembered.
    std::optional<platform::HttpRequest> request;
    if (onDisk && epoch == m_epoch && gate() && !ownedByAnotherAccount(remoteID)) {
        if (const auto url = recordUrl(remoteID))
            request = makeRequest(*url, false);
    }
    Response response;
    if (request) {
        response = co_await send(*request, "DELETE");
        if (!self)
            co_return;
    }
    --m_deletesSending;
    if (--m_deletesOutstanding[remoteID] == 0)
        m_deletesOutstanding.remove(remoteID);
    if (!request || epoch != m_epoch)
        co_return;
    const bool gone = isSuccess(response.status) || response.status == 404;
    if (gone && m_isFetching)
        m_deletedDuringFetch.insert(remoteID);
    // Any other refusal is forgotten too: the service will never take it, and a delete kept
    // forever would hide the record from every fetch forever.
    if (!deleteMayGoAgain(response.status))
        m_pendingDeletes->remove(remoteID);
    if (response.status < 0) {
        Log::warn(kCategory, QStringLiteral("Dictation deleteRemote failed for id %1.").arg(remoteID),
            transportError(response.errorString));
        co_return;
    }
    // A record already gone is what a delete wants; any other answer leaves it on the server,
    // so it is worth a warning.
    if (!gone)
        Log::warn(kCategory,
            QStringLiteral("Dictation deleteRemote: server returned HTTP %1 for id %2.")
                .arg(response.status)
                .arg(remoteID));
}

void DictationSyncService::deleteRemoteAll(const QStringList &remoteIDs)
{
    // All remembered at once, in one write, before the first request leaves: a quit while most
    // of them are still queued leaves them for the next start.
    rememberDeletes(remoteIDs);
    if (!gate())
        return;
    for (const QString &remoteID : remoteIDs) {
        if (ownedByAnotherAccount(remoteID))
            continue;
        m_deleteQueue.enqueue(remoteID);
        ++m_deletesOutstanding[remoteID];
    }
    while (m_deleteWorkers < maxConcurrentDeletes && m_deleteWorkers < m_deleteQueue.size()) {
        ++m_deleteWorkers;
        (void)drainDeletes();
    }
}

void DictationSyncService::sendRememberedDeletes()
{
    if (!gate())
        return;
    const std::optional<QString> account = currentAccount();
    if (!account)
        return;
    QStringList due;
    for (const QString &remoteID : m_pendingDeletes->idsFor(*account)) {
        if (!m_deletesOutstanding.contains(remoteID))
            due.append(remoteID);
    }
    if (!due.isEmpty())
        deleteRemoteAll(due);
}

void DictationSyncService::forgetLocalData()
{
    ++m_epoch;
    // Deletes of a "Clear all" not sent yet; the workers find the queue empty and end.
    while (!m_deleteQueue.isEmpty()) {
        const QString remoteID = m_deleteQueue.dequeue();
        if (--m_deletesOutstanding[remoteID] == 0)
            m_deletesOutstanding.remove(remoteID);
    }
    m_pendingDeletes->erase();
    m_linkedDuringFetch.clear();
    m_deletedDuringFetch.clear();
    m_favoritesAcceptedDuringFetch.clear();
    m_deps.defaults->remove(lastFetchAtKey);
    m_deps.defaults->remove(didBackfillKey);
    if (m_lastFetchAt) {
        m_lastFetchAt.reset();
        Q_EMIT lastFetchAtChanged();
    }
}

QCoro::Task<> DictationSyncService::drainDeletes()
{
    QPointer<DictationSyncService> self(this);
    while (!m_deleteQueue.isEmpty()) {
        const QString remoteID = m_deleteQueue.dequeue();
        co_await deleteRemote(remoteID);
        if (!self)
            co_return;
        if (--m_deletesOutstanding[remoteID] == 0)
            m_deletesOutstanding.remove(remoteID);
    }
    --m_deleteWorkers;
}

QCoro::Task<bool> DictationSyncService::setFavorite(QString remoteID, bool favorite)
{
    if (!gate())
        co_return false;
    const auto url = recordUrl(remoteID);
    if (!url)
        co_return false;

    // Requests for one record go out one after another: in parallel the server could take an
    // older press last and keep it.
    QPointer<DictationSyncService> self(this);
    FavoriteQueue &queue = m_favoriteQueues[remoteID];
    const quint64 ticket = queue.nextTicket++;
    queue.latest = favorite;
    while (m_favoriteQueues.value(remoteID).serving != ticket) {
        if (!co_await m_favoriteSettled.wait())
            co_return false;
    }
    const bool accepted = co_await sendFavorite(remoteID, *url, favorite);
    if (!self)
        co_return false;
    const auto it = m_favoriteQueues.find(remoteID);
    if (++it->serving == it->nextTicket)
        m_favoriteQueues.erase(it);
    if (accepted && m_isFetching)
        m_favoritesAcceptedDuringFetch.insert(remoteID, favorite);
    m_favoriteSettled.wakeAll();
    co_return accepted;
}

QCoro::Task<bool> DictationSyncService::sendFavorite(QString remoteID, QUrl url, bool favorite)
{
    const auto request = makeRequest(url, true);
    if (!request)
        co_return false;
    const QByteArray body = platform::IsoJson::encodePretty(QJsonObject { { QStringLiteral("favorite"), favorite } });

    QPointer<DictationSyncService> self(this);
    const Response response = co_await send(*request, "PATCH", body);
    if (!self)
        co_return false;
    if (response.status < 0) {
        Log::warn(kCategory, QStringLiteral("Dictation setFavorite failed for id %1.").arg(remoteID),
            transportError(response.errorString));
        co_return false;
    }
    if (!isSuccess(response.status)) {
        Log::warn(kCategory,
            QStringLiteral("Dictation setFavorite: server returned HTTP %1 for id %2.")
                .arg(response.status)
                .arg(remoteID));
        co_return false;
    }
    co_return true;
}

std::optional<bool> DictationSyncService::favoriteOverride(const QString &remoteID) const
{
    if (const auto queue = m_favoriteQueues.constFind(remoteID); queue != m_favoriteQueues.constEnd())
        return queue->latest;
    if (const auto accepted = m_favoritesAcceptedDuringFetch.constFind(remoteID);
        accepted != m_favoritesAcceptedDuringFetch.constEnd())
        return *accepted;
    return std::nullopt;
}

QCoro::Task<> DictationSyncService::changeFavorite(QUuid id, bool favorite)
{
    TranscriptHistory &history = *m_deps.history;
    const auto *item = findItem(id);
    if (!item || item->favorite == favorite)
        co_return;
    const bool before = item->favorite;
    const std::optional<QString> remoteID = item->remoteID;
    history.setFavorite(favorite, id);
    if (!remoteID)
        co_return;

    FavoritePresses &presses = m_favoritePresses[id];
    if (presses.pending == 0)
        presses.confirmed = before;
    ++presses.pending;
    const quint64 generation = ++presses.generation;

    QPointer<DictationSyncService> self(this);
    const bool accepted = co_await setFavorite(*remoteID, favorite);
    if (!self)
        co_return;
    const auto it = m_favoritePresses.find(id);
    if (accepted)
        it->confirmed = favorite;
    else if (it->generation == generation)
        history.setFavorite(it->confirmed, id);
    if (--it->pending == 0)
        m_favoritePresses.erase(it);
}

} // namespace quorvane

/*
 * Builds and sends diagnostic reports: a metadata JSON part plus a ZIP of the merged log, posted
 * as a hand-built multipart body with the session token. Both uploadManual and uploadAuto go
 * through buildMetadata, then buildBlob (which reads the log and zips it on a worker thread), then
 * post. Post sends through AuthorizedSender and turns the reply into a JSON object or a
 * DiagnosticError. Before that, uploadAuto checks the enabled setting, a per-reason throttle
 * stored in defaults, the session and a HEAD probe, and it swallows every failure. Each wait is
 * followed by a QPointer check, because the uploader can be destroyed while a task is suspended.
 */
#include "Quorvane/diagnostics/DiagnosticUploader.h"

#include "Quorvane/diagnostics/AppServices.h"
#include "Quorvane/diagnostics/AuthorizedSender.h"
#include "Quorvane/diagnostics/Constants.h"
#include "Quorvane/diagnostics/DiagnosticDiskLog.h"
#include "Quorvane/diagnostics/DiagnosticLogBuffer.h"
#include "Quorvane/diagnostics/DiagnosticTransportError.h"
#include "Quorvane/diagnostics/Log.h"
#include "Quorvane/diagnostics/MinimalZipBuilder.h"
#include "TrelvoAccount/telemetry/IdentityEndpoints.h"
#include "platform/BundleInfo.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/HttpTransport.h"
#include "platform/HttpTransportError.h"
#include "platform/IsoJson.h"
#include "platform/ServiceEndpoints.h"

#include <QCoro/QCoroFuture>

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSet>
#include <QStringDecoder>
#include <QSysInfo>
#include <QTimeZone>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <memory>

namespace quorvane {

namespace {

// The process-wide uploader returned by shared(). It is set only by setShared and cleared only by
// the destructor of the instance it points to.
DiagnosticUploader *g_shared = nullptr;

const QString kDiagnosticFileName = QStringLiteral("diagnostic.json");

QByteArray compactJson(const QJsonObject &object)
{
    // QJsonObject keeps its keys sorted, so the compact form is also the sorted form.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Only numeric variant types count, so a stored bool or string throttle value is not taken as a
// time.
bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

// Resets the manual-report flag on every way out of `uploadManual`, unless the uploader is gone.
class InFlightReset
{
public:
    // The flag is a reference into the uploader. It is written only while the QPointer still sees
    // the uploader alive; after destruction the write would land in freed memory.
    InFlightReset(DiagnosticUploader *uploader, bool &flag)
        : m_uploader(uploader)
        , m_flag(flag)
    { }
    ~InFlightReset()
    {
        if (m_uploader)
            m_flag = false;
    }
    InFlightReset(const InFlightReset &) = delete;
    InFlightReset &operator=(const InFlightReset &) = delete;

private:
    QPointer<DiagnosticUploader> m_uploader;
    bool &m_flag;
};

} // namespace

DiagnosticUploader::Dependencies DiagnosticUploader::Dependencies::standard(platform::HttpTransport *network)
{
    Dependencies deps;
    deps.network = network;
    deps.defaults = &AppServices::defaults();
    deps.clock = &AppServices::clock();
    deps.bundle = &AppServices::bundle();
    deps.logBuffer = &DiagnosticLogBuffer::shared();
    deps.identityBase = platform::ServiceEndpoints::fromEnvironment().identity;
    return deps;
}

// Empty osVersion and makeUuid providers are filled in here, so buildMetadata and post can call
// them without checks. The other providers stay optional and are tested at each use.
DiagnosticUploader::DiagnosticUploader(Dependencies deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
{
    if (!m_deps.osVersion)
        m_deps.osVersion = [] { return QSysInfo::prettyProductName(); };
    if (!m_deps.makeUuid)
        m_deps.makeUuid = [] { return QUuid::createUuid(); };
}

DiagnosticUploader::~DiagnosticUploader()
{
    m_lifetime.cancel();
    // The shared pointer is cleared only when it refers to this instance, so destroying some other
    // uploader leaves the installed one in place.
    if (g_shared == this)
        g_shared = nullptr;
}

DiagnosticUploader *DiagnosticUploader::shared()
{
    return g_shared;
}

void DiagnosticUploader::setShared(DiagnosticUploader *uploader)
{
    g_shared = uploader;
}

QUrl DiagnosticUploader::endpoint() const
{
    return trelvo::IdentityEndpoints::url(m_deps.identityBase, trelvo::IdentityEndpoints::diagnostics);
}

QUrl DiagnosticUploader::reachabilityEndpoint() const
{
    return trelvo::IdentityEndpoints::url(m_deps.identityBase, trelvo::IdentityEndpoints::health);
}

QDateTime DiagnosticUploader::now() const
{
    // The injected clock's time point is taken as milliseconds since the epoch and expressed in
    // UTC, so report times do not depend on the local time zone.
    const auto ms
        = std::chrono::duration_cast<std::chrono::milliseconds>(m_deps.clock->now().time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
}

std::optional<QString> DiagnosticUploader::currentToken() const
{
    if (!m_deps.sessionToken)
        return std::nullopt;
    std::optional<QString> token = m_deps.sessionToken();
    // An empty token would go out as a bare "Bearer "; it is no session.
    if (!token || token->isEmpty())
        return std::nullopt;
    return token;
}

std::optional<QString> DiagnosticUploader::currentAccount() const
{
    return m_deps.sessionAccount ? m_deps.sessionAccount() : std::nullopt;
}

QCoro::Task<QString> DiagnosticUploader::uploadManual()
{
    // Only one manual report runs at a time. A second call while the first is suspended fails at
    // once, before the flag or its reset guard is touched.
    if (m_inFlight)
        throw DiagnosticError(DiagnosticError::Kind::alreadyInFlight);
    m_inFlight = true;
    // The guard is built after the flag is set, so every later throw or return, including those
    // after a wait, clears the flag again.
    const InFlightReset reset(this, m_inFlight);
    // Checked after each wait. If the uploader was destroyed meanwhile, its members must not be
    // used, and the report fails as unavailable.
    const QPointer<DiagnosticUploader> self(this);

    // Token and account are read once, before any wait. Post also re-reads the providers through
    // its header callback.
    const std::optional<QString> token = currentToken();
    if (!token)
        throw DiagnosticError(DiagnosticError::Kind::notSignedIn);
    const std::optional<QString> account = currentAccount();
    const QJsonObject metadata = buildMetadata(QStringLiteral("manual"), std::nullopt);
    const QByteArray blob = co_await buildBlob();
    if (!self)
        throw DiagnosticError(DiagnosticError::Kind::unavailable);
    const QJsonObject reply = co_await post(*token, account, metadata, blob);
    if (!self)
        throw DiagnosticError(DiagnosticError::Kind::unavailable);

    // A 2xx reply whose body was not a JSON object arrives here as an empty object, so it fails
    // the same way as a reply without a non-empty short_code.
    const QJsonValue code = reply.value(QStringLiteral("short_code"));
    if (!code.isString() || code.toString().isEmpty())
        throw DiagnosticError(DiagnosticError::Kind::malformedResponse);
    // The sent report is logged into the ring, so the log in the next report includes it.
    m_deps.logBuffer->add(QStringLiteral("info"), QStringLiteral("diagnostics"),
        QStringLiteral("Manual diagnostic report sent (%1).").arg(code.toString()));
    co_return code.toString();
}

QCoro::Task<void> DiagnosticUploader::uploadAuto(QString terminateReason)
{
    // The checks run cheapest first: the setting, the throttle and the session, and only then the
    // network probe.
    if (!isDiagnosticsEnabled(*m_deps.defaults))
        co_return;
    const QHash<QString, double> throttle = throttleMap();
    const auto last = throttle.constFind(terminateReason);
    // Example: with the last report for this reason at 10,000 s and now at 12,000 s, the gap is
    // 2,000 < 3,600, so the report is skipped. A reason never reported before is not throttled.
    if (last != throttle.constEnd() && m_deps.clock->nowSecondsSince1970() - *last < autoReportIntervalSeconds)
        co_return;
    const std::optional<QString> token = currentToken();
    if (!token)
        co_return;
    const std::optional<QString> account = currentAccount();

    const QPointer<DiagnosticUploader> self(this);
    // Transport errors during the probe become false inside isReachable rather than exceptions
    // here.
    const bool reachable = co_await isReachable();
    if (!self || !reachable)
        co_return;
    try {
        const QJsonObject metadata = buildMetadata(QStringLiteral("auto"), terminateReason);
        const QByteArray blob = co_await buildBlob();
        if (!self)
            co_return;
        (void)co_await post(*token, account, metadata, blob);
        if (!self)
            co_return;
        // The throttle time is written only after post returns, which it does only for a 2xx
        // reply. A rejected or oversized report is therefore not counted as sent.
        recordThrottleTimestamp(terminateReason);
    } catch (...) {
        // Automatic reports never surface a failure; nothing is recorded, so the next trigger retries.
    }
}

void DiagnosticUploader::noteDictationFailure()
{
    ++m_consecutiveDictationFailures;
    Log::warn(QStringLiteral("dictation"),
        QStringLiteral("Dictation upload failed (consecutive=%1).").arg(m_consecutiveDictationFailures));
    if (m_consecutiveDictationFailures < autoReportFailureThreshold)
        return;
    // The count is cleared before the report is scheduled. The next automatic report then needs
    // three new failures, whether or not this one gets sent.
    m_consecutiveDictationFailures = 0;
    // Started on a later turn of the main loop; with `this` as context it is dropped if the
    // uploader goes away first, and the task itself checks for that across its waits.
    QTimer::singleShot(0, this, [this]() { uploadAuto(stalledReason); });
}

bool DiagnosticUploader::isDiagnosticsEnabled()
{
    return isDiagnosticsEnabled(AppServices::defaults());
}

bool DiagnosticUploader::isDiagnosticsEnabled(const platform::Defaults &defaults)
{
    return defaults.boolValue(enabledKey, true);
}

QJsonObject DiagnosticUploader::buildMetadata(const QString &kind, const std::optional<QString> &terminateReason) const
{
    // The microphone state falls back to "notDetermined" when there is no provider.
    // recent_dictation_count is left out both when there is no provider and when the provider
    // returns nothing.
    QJsonObject extra;
    extra.insert(QStringLiteral("mic_permission_state"),
        m_deps.micPermission ? m_deps.micPermission() : QStringLiteral("notDetermined"));
    if (m_deps.historyCount) {
        if (const std::optional<qint64> count = m_deps.historyCount())
            extra.insert(QStringLiteral("recent_dictation_count"), *count);
    }

    QJsonObject metadata;
    metadata.insert(QStringLiteral("client_kind"), QStringLiteral("quorvane-mac"));
    // The null keys are still written, so the metadata always has the same set of keys.
    // client_version, os_version and terminate_reason are cut to 64, 128 and 64 UTF-8 bytes.
    metadata.insert(QStringLiteral("client_role"), QJsonValue::Null);
    metadata.insert(QStringLiteral("client_version"), truncate(appVersionString(*m_deps.bundle), 64));
    metadata.insert(QStringLiteral("codec"), QJsonValue::Null);
    metadata.insert(QStringLiteral("extra"), extra);
    metadata.insert(QStringLiteral("kind"), kind);
    metadata.insert(QStringLiteral("os_version"), truncate(m_deps.osVersion(), 128));
    metadata.insert(QStringLiteral("session_id"), QJsonValue::Null);
    metadata.insert(QStringLiteral("terminate_reason"),
        terminateReason ? QJsonValue(truncate(*terminateReason, 64)) : QJsonValue(QJsonValue::Null));
    return metadata;
}

QCoro::Task<QByteArray> DiagnosticUploader::buildBlob()
{
    // The time and version are read on the main thread and captured by value. The worker gets only
    // the buffer pointer, which must stay valid until the read has finished.
    const QDateTime capturedAt = now();
    const QString version = appVersionString(*m_deps.bundle);
    DiagnosticLogBuffer *buffer = m_deps.logBuffer;
    // Reading the disk log means waiting for its queue and reading up to 10 MiB: keep that, and
    // the archive built from it, off the main thread.
    auto work = [buffer, capturedAt, version]() -> std::optional<QByteArray> {
        const QList<DiagnosticLogEntry> ring = buffer->snapshot();
        QList<DiagnosticLogEntry> disk;
        if (DiagnosticDiskLog *diskLog = buffer->diskLog())
            disk = diskLog->recentLines(logRowLimit);
        const QByteArray document = reportDocument(mergeLogRows(ring, disk), capturedAt, version);
        return MinimalZipBuilder::makeArchive({ { kDiagnosticFileName, document } }, capturedAt);
    };
    QFuture<std::optional<QByteArray>> future = QtConcurrent::run(std::move(work));
    std::optional<QByteArray> archive = co_await future;
    // A missing archive and one over maxBlobBytes (5 MiB) both fail as blobTooLarge. Post checks
    // the size again before sending.
    if (!archive || archive->size() > maxBlobBytes)
        throw DiagnosticError(DiagnosticError::Kind::blobTooLarge);
    co_return std::move(*archive);
}

QCoro::Task<QJsonObject> DiagnosticUploader::post(
    QString tas, std::optional<QString> account, QJsonObject metadata, QByteArray blob)
{
    // Both limits are checked before any network use: the compact metadata against 16,384 bytes
    // and the blob against 5,242,880 bytes.
    const QByteArray metadataJson = compactJson(metadata);
    if (metadataJson.size() > maxMetadataBytes)
        throw DiagnosticError(DiagnosticError::Kind::metadataTooLarge);
    if (blob.size() > maxBlobBytes)
        throw DiagnosticError(DiagnosticError::Kind::blobTooLarge);
    const QUrl url = endpoint();
    // The request carries the session token: never over plain http to a remote host.
    if (!platform::isTrustedTransport(url))
        throw DiagnosticError(DiagnosticError::Kind::unavailable);

    // The boundary is "Boundary-" plus the UUID without braces, in upper case. A random UUID makes
    // it unlikely that the boundary occurs inside the metadata or the ZIP bytes.
    const QString boundary = QStringLiteral("Boundary-") + m_deps.makeUuid().toString(QUuid::WithoutBraces).toUpper();
    platform::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.timeout = m_deps.requestTimeout;
    request.headers = {
        { "Authorization", "Bearer " + tas.toUtf8() },
        { "Content-Type", "multipart/form-data; boundary=" + boundary.toUtf8() },
    };
    // The seconds in the file name come from the injected clock, as the report time does, not from
    // the system time.
    const qint64 seconds
        = std::chrono::duration_cast<std::chrono::seconds>(m_deps.clock->now().time_since_epoch()).count();
    request.body = multipartBody(boundary, metadataJson, blob, seconds);

    // A renewed session replaces the bearer in place: the report keeps its one header of it. The
    // account id only tells whose session is in use; the report does not carry it.
    const SessionTokenProvider tokenProvider = m_deps.sessionToken;
    const auto accountProvider = m_deps.sessionAccount;
    // The callback reads the providers on each call instead of using the tas passed in. With no
    // token it gives no headers, and the account header is added only when the account provider
    // yields an id.
    const AuthorizationHeadersProvider bearer = [tokenProvider, accountProvider]() -> AuthorizationHeaders {
        const std::optional<QString> token = tokenProvider ? tokenProvider() : std::nullopt;
        if (!token || token->isEmpty())
            return {};
        AuthorizationHeaders headers { { QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *token } };
        if (const std::optional<QString> id = accountProvider ? accountProvider() : std::nullopt)
            headers.append({ QStringLiteral("X-Trelvo-Account-Id"), *id });
        return headers;
    };
    std::optional<AuthorizedSender::Reply> sent;
    try {
        sent = co_await AuthorizedSender::send(
            m_deps.network, std::move(request), bearer, m_deps.renewal, m_lifetime, std::move(account));
    } catch (const platform::HttpTransportError &error) {
        // No complete reply (including one cut short after its status line): passed on as it came.
        throw DiagnosticTransportError(error.networkError(), error.message());
    }
    // The service refused the session and it could not be renewed: the app is signed out now.
    if (sent->sessionEnded)
        throw DiagnosticError(DiagnosticError::Kind::notSignedIn);
    const platform::HttpReply &reply = sent->reply;
    // Only 200–299 counts as success. Any other status, redirects included, becomes a server error
    // built from the body's text.
    const int code = reply.response.statusCode;
    if (code >= 200 && code <= 299) {
        const QJsonDocument document = QJsonDocument::fromJson(reply.data);
        // An empty or non-object body is still a success at this point.
        co_return document.isObject() ? document.object() : QJsonObject();
    }
    // Example: a 413 with {"error":"too big"} throws a server error with "too big". A body that is
    // not JSON gets the default sentence instead.
    throw DiagnosticError::server(parseError(reply.data).value_or(DiagnosticError::defaultServerMessage));
}

QCoro::Task<bool> DiagnosticUploader::isReachable()
{
    // The probe uses the shorter health timeout, 3 s by default, and the same lifetime token as
    // the reports.
    platform::HttpRequest request;
    request.method = "HEAD";
    request.url = reachabilityEndpoint();
    request.timeout = m_deps.healthTimeout;
    std::optional<platform::HttpReply> reply;
    try {
        reply = co_await m_deps.network->send(std::move(request), m_lifetime);
    } catch (const platform::HttpTransportError &) {
        co_return false;
    }
    const int code = reply->response.statusCode;
    // Any answer from 200 to 499 counts as reachable, since even a refusal shows the service is
    // answering. 5xx answers and transport errors do not count.
    co_return code >= 200 && code <= 499;
}

QByteArray DiagnosticUploader::reportDocument(
    const QList<DiagnosticLogEntry> &rows, const QDateTime &capturedAt, const QString &appVersion)
{
    QJsonArray logBuffer;
    for (const DiagnosticLogEntry &entry : rows)
        logBuffer.append(logRow(entry));
    QJsonObject app;
    app.insert(QStringLiteral("version"), appVersion);
    app.insert(QStringLiteral("platform"), QStringLiteral("macos"));
    app.insert(QStringLiteral("session_id"), QJsonValue::Null);
    QJsonObject stats;
    stats.insert(QStringLiteral("app"), app);
    stats.insert(QStringLiteral("extra"), QJsonObject());
    QJsonObject document;
    // In the app block, platform and the null session_id are fixed values, and stats.extra is
    // always an empty object.
    document.insert(QStringLiteral("schema_version"), 1);
    document.insert(QStringLiteral("captured_at"), platform::IsoJson::formatDateWithMilliseconds(capturedAt));
    document.insert(QStringLiteral("log_buffer"), logBuffer);
    document.insert(QStringLiteral("stats"), stats);
    return compactJson(document);
}

QList<DiagnosticLogEntry> DiagnosticUploader::mergeLogRows(
    const QList<DiagnosticLogEntry> &ring, const QList<DiagnosticLogEntry> &disk)
{
    // Duplicates are found by time stamp text alone. A disk row is dropped whenever any ring row
    // has the same ts, even if its message differs, while repeated stamps among the disk rows are
    // all kept.
    QSet<QString> ringStamps;
    for (const DiagnosticLogEntry &entry : ring)
        ringStamps.insert(entry.ts);
    QList<DiagnosticLogEntry> merged = ring;
    for (const DiagnosticLogEntry &entry : disk) {
        if (!ringStamps.contains(entry.ts))
            merged.append(entry);
    }
    // Stamps are compared as text, which matches time order only when they all share one
    // fixed-width format. The stable sort keeps rows with equal stamps in their merged order.
    std::stable_sort(merged.begin(), merged.end(),
        [](const DiagnosticLogEntry &a, const DiagnosticLogEntry &b) { return a.ts < b.ts; });
    // Example: 150 ring rows and 100 new disk rows make 250 rows; the first 50 after sorting are
    // removed, leaving the latest 200.
    if (merged.size() > logRowLimit)
        merged.remove(0, merged.size() - logRowLimit);
    return merged;
}

QJsonObject DiagnosticUploader::logRow(const DiagnosticLogEntry &entry)
{
    QJsonObject row;
    row.insert(QStringLiteral("ts"), entry.ts);
    row.insert(QStringLiteral("level"), entry.level);
    row.insert(QStringLiteral("category"), entry.category);
    row.insert(QStringLiteral("msg"), entry.msg);
    // Unset exception fields leave their keys out, the same as DiagnosticLogEntry::toJson does.
    if (entry.exceptionType)
        row.insert(QStringLiteral("exception_type"), *entry.exceptionType);
    if (entry.exceptionMessage)
        row.insert(QStringLiteral("exception_message"), *entry.exceptionMessage);
    return row;
}

QString DiagnosticUploader::appVersionString(const platform::BundleInfo &bundle)
{
    const QString version = Constants::Identity::appVersion(bundle);
    const QString build = Constants::Identity::buildNumber(bundle);
    return version + QStringLiteral(" (build ") + build + QLatin1Char(')');
}

QString DiagnosticUploader::truncate(const QString &text, qsizetype maxBytes)
{
    QByteArray utf8 = text.toUtf8();
    if (utf8.size() <= maxBytes)
        return text;
    // Cut back to the start of the character that would be split, so the result never exceeds
    // the limit (a replacement character for the cut piece would add up to three bytes).
    qsizetype cut = std::max<qsizetype>(0, maxBytes);
    // The loop steps back over UTF-8 continuation bytes (10xxxxxx). Example: "aé" is 61 C3 A9;
    // with maxBytes 2, byte 2 is A9, so cut moves to 1 and the result is "a". Reading utf8[cut]
    // stays in range because the size exceeds maxBytes, which is at least cut. A negative limit
    // gives an empty string.
    while (cut > 0 && (static_cast<quint8>(utf8[cut]) & 0xC0) == 0x80)
        --cut;
    utf8.truncate(cut);
    // fromUtf8() would drop a U+FEFF at the start.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(utf8);
}

QByteArray DiagnosticUploader::multipartBody(
    const QString &boundary, const QByteArray &metadataJson, const QByteArray &blob, qint64 secondsSince1970)
{
    const QByteArray crlf = "\r\n";
    const QByteArray dashBoundary = "--" + boundary.toUtf8();
    // Example: 1700000000 seconds gives the file name "quorvane-mac-1700000000.zip".
    const QByteArray fileName = "quorvane-mac-" + QByteArray::number(secondsSince1970) + ".zip";
    QByteArray body;
    body.reserve(metadataJson.size() + blob.size() + 512);
    // Each part is a delimiter line, its headers, a blank line, then the payload and a CRLF. The
    // body ends with the delimiter followed by "--". The 512 reserved bytes cover these framing
    // lines.
    body += dashBoundary + crlf;
    body += "Content-Disposition: form-data; name=\"metadata\"" + crlf;
    body += "Content-Type: text/plain; charset=utf-8" + crlf + crlf;
    body += metadataJson + crlf;
    body += dashBoundary + crlf;
    body += "Content-Disposition: form-data; name=\"blob\"; filename=\"" + fileName + "\"" + crlf;
    body += "Content-Type: application/zip" + crlf + crlf;
    body += blob + crlf;
    body += dashBoundary + "--" + crlf;
    return body;
}

std::optional<QString> DiagnosticUploader::parseError(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    // "error" wins over "message" when both are strings. A non-string value in either key is
    // ignored, and a body that is not a JSON object gives nothing.
    if (const QJsonValue error = object.value(QStringLiteral("error")); error.isString())
        return error.toString();
    if (const QJsonValue message = object.value(QStringLiteral("message")); message.isString())
        return message.toString();
    return std::nullopt;
}

QHash<QString, double> DiagnosticUploader::throttleMap() const
{
    QHash<QString, double> map;
    // Both a map and a hash are accepted. Any other stored type gives an empty map, so no reason
    // is throttled.
    const QVariant stored = m_deps.defaults->value(throttleKey);
    QVariantMap entries;
    if (stored.typeId() == QMetaType::QVariantMap)
        entries = stored.toMap();
    else if (stored.typeId() == QMetaType::QVariantHash) {
        const QVariantHash hash = stored.toHash();
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            entries.insert(it.key(), it.value());
    }
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (isNumber(it.value()))
            map.insert(it.key(), it.value().toDouble());
    }
    return map;
}

void DiagnosticUploader::recordThrottleTimestamp(const QString &reason)
{
    // The map is rebuilt from throttleMap, so entries it drops (the non-numbers) disappear from
    // the stored setting. The whole map is written back on each call.
    const QHash<QString, double> current = throttleMap();
    QVariantMap stored;
    for (auto it = current.cbegin(); it != current.cend(); ++it)
        stored.insert(it.key(), it.value());
    stored.insert(reason, m_deps.clock->nowSecondsSince1970());
    m_deps.defaults->setValue(throttleKey, stored);
}

} // namespace quorvane

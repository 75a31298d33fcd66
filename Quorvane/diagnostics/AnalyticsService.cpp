/*
 * Turns each tracked event into a capture for the analytics client and, for a fixed set of names,
 * a JSON post to the identity service. `track` checks the opt-out and the throttle, derives a
 * canonical name, then merges baseline and caller properties and converts every value to a
 * JSON-friendly type. Account id and session token live in one `Session` guarded by
 * `m_sessionLock`: `identify` and `configureAuthContext` write it, and each event reads a copy.
 * The client is used only while `isConfigured` holds, but the mirror needs only a valid endpoint
 * and a transport.
 */
#include "Quorvane/diagnostics/AnalyticsService.h"

#include "Quorvane/diagnostics/Constants.h"
#include "Quorvane/diagnostics/DeviceID.h"
#include "TrelvoAccount/telemetry/IdentityEndpoints.h"
#include "platform/AnalyticsClient.h"
#include "platform/BundleInfo.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/HttpTransport.h"
#include "platform/IsoJson.h"
#include "platform/ServiceEndpoints.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

namespace quorvane {

namespace {

// Declared ahead because the dictionary and array helpers below call it for nested values.
QVariant sanitizeValue(const QVariant &value);

QVariantMap sanitizeDictionary(const QVariantMap &dictionary)
{
    QVariantMap result;
    for (auto it = dictionary.constBegin(); it != dictionary.constEnd(); ++it)
        result.insert(it.key(), sanitizeValue(it.value()));
    return result;
}

QVariantList sanitizeArray(const QVariantList &array)
{
    QVariantList result;
    result.reserve(array.size());
    for (const QVariant &element : array)
        result.append(sanitizeValue(element));
    return result;
}

// Every property value becomes something JSON can carry; Booleans are tested before the integers
// so they stay Booleans.
QVariant sanitizeValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Double:
        return value;
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
        // Every signed integer type widens to qint64 and every unsigned one to quint64, so a short
        // 7 becomes qint64 7.
        return QVariant::fromValue<qint64>(value.toLongLong());
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return QVariant::fromValue<quint64>(value.toULongLong());
    case QMetaType::Float:
        // A float becomes the double nearest that float, so a float 0.1 is not sent as exactly
        // 0.1.
        return QVariant::fromValue<double>(value.toFloat());
    case QMetaType::QDateTime:
        return platform::IsoJson::formatDateWithMilliseconds(value.toDateTime());
    case QMetaType::QUrl:
        return value.toUrl().toString(QUrl::FullyEncoded);
    case QMetaType::QVariantMap:
        return sanitizeDictionary(value.toMap());
    // The hash is copied into a map so it takes the same recursive dictionary path.
    case QMetaType::QVariantHash: {
        const QVariantHash hash = value.toHash();
        QVariantMap map;
        for (auto it = hash.constBegin(); it != hash.constEnd(); ++it)
            map.insert(it.key(), it.value());
        return sanitizeDictionary(map);
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return sanitizeArray(value.toList());
    default:
        // Any other type falls back to the emit throttle's valueText conversion.
        return trelvo::AnalyticsEmitThrottle::valueText(value);
    }
}

// Yields the trimmed value only when it begins with `prefix`: " ta_42 " with "ta_" gives "ta_42",
// while "abc" or nullopt gives nullopt.
std::optional<QString> trimmedWithPrefix(const std::optional<QString> &value, const QString &prefix)
{
    if (!value)
        return std::nullopt;
    const QString trimmed = value->trimmed();
    if (!trimmed.startsWith(prefix))
        return std::nullopt;
    return trimmed;
}

} // namespace

const QSet<QString> &AnalyticsService::mirroredEvents()
{
    // Built on first call. Names are matched after one "quorvane_" prefix is stripped, so
    // "quorvane_auth_started" and "auth_started" both match.
    static const QSet<QString> events {
        QStringLiteral("app_first_opened"),
        QStringLiteral("app_updated"),
        QStringLiteral("app_relaunched"),
        QStringLiteral("onboarding_started"),
        QStringLiteral("onboarding_completed"),
        QStringLiteral("login_screen_shown"),
        QStringLiteral("auth_started"),
        QStringLiteral("auth_completed"),
        QStringLiteral("auth_failed"),
        QStringLiteral("sign_in_completed"),
        QStringLiteral("update_installed"),
        QStringLiteral("settings_viewed"),
    };
    return events;
}

// The throttle's lambda copies the clock pointer out of `m_deps`, which is declared before
// `m_emitThrottle` and so is already initialised here. Reordering those members would break this.
AnalyticsService::AnalyticsService(Dependencies deps)
    : m_deps(std::move(deps))
    , m_emitThrottle(
          trelvo::AnalyticsEmitThrottleOptions::production(), [clock = m_deps.clock] { return clock->now(); })
{
    if (m_deps.osVersion.isEmpty())
        m_deps.osVersion = QSysInfo::prettyProductName();
}

AnalyticsService::~AnalyticsService()
{
    // Cancels the token handed to every `sendDetached` call.
    m_lifetime.cancel();
}

QUrl AnalyticsService::mirrorEndpoint() const
{
    return trelvo::IdentityEndpoints::url(m_deps.identityBase, trelvo::IdentityEndpoints::appEvents);
}

bool AnalyticsService::isOptedOut() const
{
    // Read on every call, so a stored choice applies at once. An unset key counts as opted in.
    return m_deps.defaults->boolValue(optOutKey, false);
}

AnalyticsService::Session AnalyticsService::session() const
{
    // Each event works on one copied account and token pair, even if `configureAuthContext` runs
    // meanwhile.
    std::lock_guard lock(m_sessionLock);
    return m_session;
}

QString AnalyticsService::deviceID() const
{
    return DeviceID::current(*m_deps.defaults);
}

QString AnalyticsService::appVersion() const
{
    return Constants::Identity::appVersion(*m_deps.bundle);
}

QString AnalyticsService::buildNumber() const
{
    return Constants::Identity::buildNumber(*m_deps.bundle);
}

QString AnalyticsService::installID()
{
    // The lock also covers the keychain calls, so concurrent first events cannot seed twice.
    std::lock_guard lock(m_installLock);
    if (!m_installID.isEmpty())
        return m_installID;
    const auto &metrics = m_deps.installMetrics;
    // Seeding with the device id is attempted once per process, even if the read below returns
    // empty.
    if (!m_installSeeded) {
        m_installSeeded = true;
        if (metrics.seedInstallID)
            metrics.seedInstallID(deviceID());
    }
    // An empty answer is not kept, so a keychain that was unavailable is asked again next time.
    if (metrics.installID)
        m_installID = metrics.installID();
    return m_installID;
}

void AnalyticsService::setUpClient()
{
    m_deps.client->setup(platform::AnalyticsClientConfiguration {
        m_deps.project.projectKey,
        m_deps.project.ingestionHost,
        true,
    });
}

void AnalyticsService::setup()
{
    // These checks sit here and not in `setUpClient`, because `setOptedOut` restarts the client
    // directly after storing false.
    if (!isConfigured() || isOptedOut())
        return;
    setUpClient();
}

void AnalyticsService::track(const QString &event, const QVariantMap &properties)
{
    // An opted-out user's events reach neither the throttle, the client nor the mirror.
    if (isOptedOut())
        return;
    const QString trimmed = event.trimmed();
    if (trimmed.isEmpty())
        return;
    // The throttle sees the trimmed, still-prefixed name and the caller's unconverted properties.
    // An event it refuses is dropped without notice.
    if (!m_emitThrottle.allowEmit(trimmed, properties))
        return;

    // Strips one leading prefix: "quorvane_auth_started" becomes "auth_started", while "$pageview"
    // and "auth_started" stay as they are.
    const QString canonical = trimmed.startsWith(eventPrefix) ? trimmed.mid(eventPrefix.size()) : trimmed;
    const Session current = session();
    // An account id that is present but empty falls back to the device id.
    const QString distinctID = current.accountID && !current.accountID->isEmpty() ? *current.accountID : deviceID();
    const QVariantMap dictionary = baselineProperties(current, distinctID, trimmed, canonical, properties);

    if (isConfigured()) {
        // "$" names and already-prefixed names go out unchanged, and others gain the prefix, so
        // "auth_started" is captured as "quorvane_auth_started".
        const bool sendAsIs = trimmed.startsWith(QLatin1Char('$')) || trimmed.startsWith(eventPrefix);
        m_deps.client->capture(sendAsIs ? trimmed : eventPrefix + canonical, dictionary);
    }
    // Runs whether or not the client is configured.
    mirrorToIdentity(canonical, current, distinctID, dictionary);
}

QVariantMap AnalyticsService::baselineProperties(const Session &session, const QString &distinctID,
    const QString &originalEvent, const QString &canonicalEvent, const QVariantMap &merging)
{
    const QString version = appVersion();
    const QString build = buildNumber();
    QVariantMap result {
        { QStringLiteral("app"), appSlug },
        { QStringLiteral("app_slug"), appSlug },
        { QStringLiteral("platform"), platformWord },
        { QStringLiteral("version"), version },
        { QStringLiteral("app_version"), version },
        { QStringLiteral("build"), build },
        { QStringLiteral("install_channel"), installChannel },
        { QStringLiteral("install_id"), installID() },
        { QStringLiteral("channel"), releaseChannel },
        { QStringLiteral("delivery_channel"), installChannel },
        { QStringLiteral("distinct_id"), distinctID },
        { QStringLiteral("device_id"), deviceID() },
        { QStringLiteral("auth_state"),
            session.accountID ? QStringLiteral("authenticated") : QStringLiteral("anonymous") },
        { QStringLiteral("event_name"), canonicalEvent },
        { QStringLiteral("$os"), QStringLiteral("macOS") },
        { QStringLiteral("$os_version"), m_deps.osVersion },
        { QStringLiteral("$app_version"), version },
        { QStringLiteral("$app_build"), build },
        { QStringLiteral("$lib"), libraryName },
        { QStringLiteral("$lib_version"), version },
    };
    // Only a name passed in with the prefix differs from its canonical form, so this key marks
    // such calls.
    if (originalEvent != canonicalEvent)
        result.insert(QStringLiteral("legacy_event_name"), originalEvent);
    if (session.accountID)
        result.insert(QStringLiteral("trelvo_account_id"), *session.accountID);
    // Caller properties go in last and replace baseline keys of the same name, distinct_id
    // included.
    for (auto it = merging.constBegin(); it != merging.constEnd(); ++it)
        result.insert(it.key(), it.value());
    return sanitizeDictionary(result);
}

void AnalyticsService::mirrorToIdentity(
    const QString &name, const Session &session, const QString &distinctID, const QVariantMap &properties)
{
    // Only canonical names in the mirrored set are posted, and "$" names never are.
    if (name.startsWith(QLatin1Char('$')) || !mirroredEvents().contains(name))
        return;
    const QUrl endpoint = mirrorEndpoint();
    // A relative or unparsable identity base, or a missing transport, skips the mirror without any
    // error.
    if (!endpoint.isValid() || endpoint.scheme().isEmpty() || !m_deps.network)
        return;

    const QString version = appVersion();
    // `properties` is the already converted event dictionary, so the baseline keys appear both at
    // the top level and nested.
    QJsonObject body {
        { QStringLiteral("event"), name },
        { QStringLiteral("event_name"), name },
        { QStringLiteral("distinct_id"), distinctID },
        { QStringLiteral("device_id"), deviceID() },
        { QStringLiteral("install_id"), installID() },
        { QStringLiteral("app_slug"), appSlug },
        { QStringLiteral("platform"), platformWord },
        { QStringLiteral("version"), version },
        { QStringLiteral("app_version"), version },
        { QStringLiteral("build"), buildNumber() },
        { QStringLiteral("install_channel"), installChannel },
        { QStringLiteral("delivery_channel"), installChannel },
        { QStringLiteral("channel"), releaseChannel },
        { QStringLiteral("properties"), QJsonObject::fromVariantMap(properties) },
    };
    if (session.accountID)
        body.insert(QStringLiteral("trelvo_account_id"), *session.accountID);
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    if (payload.isEmpty())
        return;

    platform::HttpRequest request;
    request.method = "POST";
    request.url = endpoint;
    request.timeout = std::chrono::milliseconds(mirrorTimeoutMs);
    request.body = payload;
    request.headers = {
        { "Content-Type", "application/json" },
        { "Accept", "application/json" },
        { "X-Trelvo-App-Slug", appSlug.toUtf8() },
        { "X-Trelvo-Platform", platformWord.toUtf8() },
        { "X-Trelvo-App-Version", version.toUtf8() },
        { "X-Trelvo-Install-Channel", installChannel.toUtf8() },
    };
    // The account header goes out even without a token, but only for a non-empty id.
    if (session.accountID && !session.accountID->isEmpty())
        request.headers.append({ "X-Trelvo-Account-Id", session.accountID->toUtf8() });
    // The session token is a credential: it only travels over https (or to a loopback host).
    if (session.token && !session.token->isEmpty() && platform::isTrustedTransport(endpoint)) {
        request.carriesCredentials = true;
        request.headers.append({ "Authorization", "Bearer " + session.token->toUtf8() });
        request.headers.append({ "X-Trelvo-App-Session", session.token->toUtf8() });
    }

    // Sent on the transport's own thread; the caller returns at once and the reply, or any
    // failure, is discarded. There is no retry.
    m_deps.network->sendDetached(std::move(request), m_lifetime);
}

void AnalyticsService::identify(const QString &accountID, const std::optional<QString> &anonDistinctId)
{
    const QString trimmed = accountID.trimmed();
    if (trimmed.isEmpty())
        return;
    // Any non-empty id reaches the client below, but only one beginning "ta_" becomes the
    // session's account. An existing account is never cleared here.
    if (trimmed.startsWith(QLatin1String("ta_"))) {
        std::lock_guard lock(m_sessionLock);
        m_session.accountID = trimmed;
    }
    // The session was updated before this check, so it changes even when the client is left alone.
    if (!isConfigured() || isOptedOut())
        return;
    // A supplied anonymous id is only trimmed, even if that leaves it empty, and only a missing
    // one falls back to the device id. An empty result skips the $identify capture but not the
    // identify call.
    const QString anonymous = anonDistinctId ? anonDistinctId->trimmed() : deviceID();
    if (!anonymous.isEmpty()) {
        m_deps.client->capture(QStringLiteral("$identify"),
            QVariantMap {
                { QStringLiteral("distinct_id"), trimmed },
                { QStringLiteral("$anon_distinct_id"), anonymous },
            });
    }
    m_deps.client->identify(trimmed);
}

void AnalyticsService::configureAuthContext(
    const std::optional<QString> &trelvoAccountID, const std::optional<QString> &appSessionToken)
{
    std::lock_guard lock(m_sessionLock);
    // Both fields are replaced outright: nullopt or a wrongly prefixed value clears the field
    // instead of keeping the old one.
    m_session.accountID = trimmedWithPrefix(trelvoAccountID, QStringLiteral("ta_"));
    m_session.token = trimmedWithPrefix(appSessionToken, QStringLiteral("tas_"));
}

void AnalyticsService::setOptedOut(bool optedOut)
{
    // Stored before the configuration check, so `track` honours the choice even without a client.
    m_deps.defaults->setValue(optOutKey, optedOut);
    if (!isConfigured())
        return;
    // Opting back in calls `setUpClient` directly, since the stored value now reads false.
    if (optedOut)
        m_deps.client->reset();
    else
        setUpClient();
}

void AnalyticsService::emitAppFirstOpenedIfNeeded()
{
    const auto &metrics = m_deps.installMetrics;
    // Without both keychain helpers, the first open is never recorded.
    if (!metrics.shouldFireFirstOpen || !metrics.markFirstOpenFired)
        return;
    // Installs that recorded their first open before the keychain flag existed only get the flag.
    if (m_deps.defaults->value(installFirstOpenedAtKey).typeId() == QMetaType::QString) {
        (void)metrics.markFirstOpenFired();
        return;
    }
    // Marking must succeed first: if the flag cannot be stored, nothing is timestamped or sent.
    if (!metrics.shouldFireFirstOpen() || !metrics.markFirstOpenFired())
        return;
    const QString openedAt = platform::IsoJson::formatDate(platform::toDateTime(m_deps.clock->now()));
    // Stored before tracking, so a later call takes the flag-only path above even if `track` drops
    // this event.
    m_deps.defaults->setValue(installFirstOpenedAtKey, openedAt);
    track(QStringLiteral("app_first_opened"), { { QStringLiteral("first_opened_at"), openedAt } });
}

} // namespace quorvane

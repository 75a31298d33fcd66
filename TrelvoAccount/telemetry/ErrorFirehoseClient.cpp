/*
 * Collects warnings and errors as anonymous, counted entries and posts them in batches to the
 * identity service. observe hashes each message into a fingerprint outside the lock, then under
 * m_mutex runs it through a per-fingerprint circuit breaker and merges repeats in m_buffer. The
 * buffer moves into m_pendingBatches when its window runs out, when it fills, or on each flush
 * tick. flushTick, scheduled by start, launches sendPendingBatches, which takes one batch at a
 * time and posts it through sendBatchWithIds with jittered retries. The shared Lifetime flag, the
 * sleeping-task map and the in-flight token let the destructor end deliveries that are still
 * waiting.
 */
#include "TrelvoAccount/telemetry/ErrorFirehoseClient.h"

#include "TrelvoAccount/telemetry/ErrorBatch.h"
#include "TrelvoAccount/telemetry/ErrorEventFormat.h"
#include "TrelvoAccount/telemetry/ErrorTelemetryConsent.h"
#include "TrelvoAccount/telemetry/IdentityEndpoints.h"
#include "platform/HttpTransportError.h"
#include "platform/ServiceEndpoints.h"
#include "platform/linux/CurlHttpTransport.h"

#include <QRegularExpression>
#include <QSysInfo>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <random>

namespace trelvo {

using quorvane::platform::Duration;
using quorvane::platform::TimePoint;

namespace {

// Atomic because shared() may be read on any thread while the application installs or the
// destructor clears the pointer.
std::atomic<ErrorFirehoseClient *> g_shared { nullptr };

const QString overflowTemplate = QStringLiteral("client.distinct_fingerprint_overflow");

// One generator serves every client that got no RandomSource, so draws are serialized by the
// mutex; it is seeded once from std::random_device.
double defaultRandom(double low, double high)
{
    static std::mutex mutex;
    static std::mt19937_64 generator { std::random_device {}() };
    std::uniform_real_distribution<double> distribution(low, high);
    std::lock_guard lock(mutex);
    return distribution(generator);
}

QString newLowerCaseUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

} // namespace

// A null RandomSource falls back to defaultRandom. The own transport is parented to the client and
// is also the session used until configure names another.
ErrorFirehoseClient::ErrorFirehoseClient(const quorvane::platform::Clock &clock,
    quorvane::platform::Scheduler &scheduler, ErrorTelemetryConsent &consent, RandomSource random, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_scheduler(scheduler)
    , m_consent(consent)
    , m_random(random ? std::move(random) : RandomSource(defaultRandom))
    , m_ownSession(new quorvane::platform::CurlHttpTransport(this))
    , m_osVersion(runningOsVersion())
    , m_identityURL(quorvane::platform::ServiceEndpoints::fromEnvironment().identity)
    , m_urlSession(m_ownSession)
    , m_windowStart(clock.now())
{
    // Nothing recorded before an opt-out may leave the process after it.
    connect(
        &m_consent, &ErrorTelemetryConsent::enabledChanged, this,
        [this](bool enabled) {
            // DirectConnection runs the discard in the emitting thread before the signal returns,
            // so a later flush cannot send what was recorded before the opt-out.
            if (!enabled)
                discardQueued();
        },
        Qt::DirectConnection);
}

/// Suspends a delivery until its retry is due, on the client's scheduler. After the client's
/// destructor it is resumed early, and the delivery then ends on seeing the client gone.
class ErrorFirehoseClient::RetrySleep
{
public:
    RetrySleep(ErrorFirehoseClient &client, Duration delay)
        : m_client(client)
        , m_delay(delay)
    { }
    bool await_ready() const noexcept { return false; }
    // Each sleep gets a fresh key, so several deliveries can wait at once. The timer looks its
    // handle up by key, and the destructor can cancel the timer and take the handle away.
    void await_suspend(std::coroutine_handle<> handle)
    {
        ErrorFirehoseClient *client = &m_client;
        const std::uint64_t key = client->m_nextSleepKey++;
        const auto timer = client->m_scheduler.after(m_delay, [client, key, lifetime = client->m_lifetime]() {
            // The timer may fire after the destructor has run; the Lifetime copy keeps the flag
            // readable and stops it touching the client.
            if (!lifetime->alive)
                return;
            const auto it = client->m_sleepingTasks.find(key);
            if (it == client->m_sleepingTasks.end())
                return;
            const std::coroutine_handle<> waiting = it->second.handle;
            // The entry is erased before resuming because the resumed delivery may start another
            // RetrySleep and insert into the same map.
            client->m_sleepingTasks.erase(it);
            waiting.resume();
        });
        client->m_sleepingTasks.emplace(key, SleepingTask { timer, handle });
    }
    void await_resume() const noexcept { }

private:
    ErrorFirehoseClient &m_client;
    Duration m_delay;
};

ErrorFirehoseClient::~ErrorFirehoseClient()
{
    ErrorFirehoseClient *self = this;
    // Clears the process-wide pointer only when it still points to this client, so a newer
    // reporter installed meanwhile stays in place.
    g_shared.compare_exchange_strong(self, nullptr);
    if (m_flushTimer)
        m_scheduler.cancel(*m_flushTimer);

    // A delivery asleep before its retry is ended on the next turn of this thread's event loop,
    // where it sees the client gone and returns. Resuming it here would run the whole chain of
    // awaiting code inside this destructor, with the owner half torn down around it. Without an
    // event loop the suspended deliveries are simply never resumed.
    m_lifetime->alive = false;
    std::vector<std::coroutine_handle<>> asleep;
    // std::exchange empties the member map first, so nothing later in teardown can find these
    // handles or timers again.
    for (auto &[key, sleeping] : std::exchange(m_sleepingTasks, {})) {
        m_scheduler.cancel(sleeping.timer);
        asleep.push_back(sleeping.handle);
    }
    if (!asleep.empty()) {
        // No context object is given, so the lambda runs even though the client is gone; each
        // resumed coroutine reads the Lifetime flag, now false, and returns.
        QTimer::singleShot(0, [asleep = std::move(asleep)]() {
            for (const std::coroutine_handle<> handle : asleep)
                handle.resume();
        });
    }
    // Ends any request still waiting on the transport; its task then sees the cleared Lifetime
    // flag and returns dropped.
    m_inFlight.cancel();
}

ErrorFirehoseClient *ErrorFirehoseClient::shared()
{
    return g_shared.load();
}

void ErrorFirehoseClient::setShared(ErrorFirehoseClient *client)
{
    g_shared.store(client);
}

void ErrorFirehoseClient::configure(const QString &appSlug, const std::optional<QString> &platform,
    const QString &appVersion, const std::optional<QString> &osVersion, const QString &installId,
    const QUrl &identityURL, quorvane::platform::HttpTransport *urlSession)
{
    // The token is hashed before the lock is taken, keeping the critical section to plain
    // assignments.
    const QString token = ErrorEventFormat::computeDailyToken(installId, m_clock.now());
    std::lock_guard lock(m_mutex);
    m_appSlug = appSlug;
    if (platform)
        m_platform = *platform;
    m_appVersion = appVersion;
    if (osVersion)
        m_osVersion = *osVersion;
    m_installId = installId;
    m_dailyToken = token;
    m_identityURL = identityURL;
    // A null urlSession returns to the client's own transport. The stored QPointer becomes null if
    // a given transport is destroyed, and a delivery then fails at once instead of sending.
    m_urlSession = urlSession ? urlSession : m_ownSession;
}

void ErrorFirehoseClient::start()
{
    {
        std::lock_guard lock(m_mutex);
        // The flag is checked and set under the lock so that only one caller creates the repeating
        // timer.
        if (m_isStarted)
            return;
        m_isStarted = true;
    }
    m_flushTimer = m_scheduler.every(std::chrono::duration_cast<Duration>(flushInterval), [this]() { flushTick(); });
}

bool ErrorFirehoseClient::isStarted() const
{
    std::lock_guard lock(m_mutex);
    return m_isStarted;
}

// Fields are written as key=value in key order, so the same fields give the same text and
// fingerprint in any insertion order: "sync_failed" with {b:"2", a:"1"} becomes "sync_failed: a=1
// b=2".
QString ErrorFirehoseClient::facadeMessage(const QString &event, const QMap<QString, QString> &fields)
{
    if (fields.isEmpty())
        return event;
    QStringList pairs;
    pairs.reserve(fields.size());
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) // QMap iterates in key order
        pairs.append(it.key() + QLatin1Char('=') + it.value());
    return event + QStringLiteral(": ") + pairs.join(QLatin1Char(' '));
}

// "class" takes precedence over "category"; without either field the category is "auth".
QString ErrorFirehoseClient::facadeCategory(const QMap<QString, QString> &fields)
{
    if (auto it = fields.constFind(QStringLiteral("class")); it != fields.cend())
        return it.value();
    if (auto it = fields.constFind(QStringLiteral("category")); it != fields.cend())
        return it.value();
    return QStringLiteral("auth");
}

void ErrorFirehoseClient::observeFromFacade(TrelvoLogLevel level, const QString &event,
    const QMap<QString, QString> &fields, const std::optional<QString> &specId)
{
    QString severity;
    // Debug and info messages are never reported; only warnings and errors reach observe.
    switch (level) {
    case TrelvoLogLevel::debug:
    case TrelvoLogLevel::info:
        return;
    case TrelvoLogLevel::warning:
        severity = QStringLiteral("warn");
        break;
    case TrelvoLogLevel::error:
        severity = QStringLiteral("error");
        break;
    }
    observe(severity, facadeCategory(fields), facadeMessage(event, fields), std::nullopt, specId);
}

void ErrorFirehoseClient::observe(const QString &severity, const QString &category, const QString &message,
    const std::optional<QString> &errorTypeName, const std::optional<QString> &specId,
    const std::optional<QStringList> &topFrames, const std::optional<std::vector<BreadcrumbEntry>> &breadcrumbs)
{
    // A cheap early exit, so nothing is hashed while reporting is disabled.
    if (!m_consent.isEnabled())
        return;
    const TimePoint now = m_clock.now();

    // The costly part (regular expressions and hashing) runs without the lock.
    std::optional<QString> exceptionType;
    if (errorTypeName)
        exceptionType = ErrorEventFormat::typeName(*errorTypeName);
    const QString messageTemplate = ErrorEventFormat::normalizeMessage(message, exceptionType);
    std::optional<QString> frameDigest;
    if (topFrames)
        frameDigest = ErrorEventFormat::computeFrameDigest(*topFrames);
    QString appSlug;
    QString platform;
    {
        std::lock_guard lock(m_mutex);
        appSlug = m_appSlug;
        platform = m_platform;
    }
    // The fingerprint takes the full template; only the stored copy is cut to
    // maxTemplateCharacters further down.
    const QString fingerprint
        = ErrorEventFormat::fingerprint(appSlug, platform, severity, category, messageTemplate, frameDigest);

    std::lock_guard lock(m_mutex);
    // Asked again under the lock: an opt-out that cleared the buffer meanwhile must not be
    // followed by this observation.
    if (!m_consent.isEnabled())
        return;

    // Breaker example: with threshold 100 and a 10 s window, the 101st observation of one
    // fingerprint within 10 s of its window start silences it for 300 s. Observations inside the
    // silence return here without counting.
    CircuitBreakerState &breaker = breakerStateLocked(fingerprint, now);
    if (breaker.silencedUntil && *breaker.silencedUntil > now)
        return;
    // The window restarts only after more than 10 s since its start, so counts are per fixed
    // window, not a sliding one.
    if (now - breaker.windowStart > circuitBreakerWindow) {
        breaker.countInWindow = 0;
        breaker.windowStart = now;
    }
    breaker.countInWindow += 1;
    if (breaker.countInWindow > circuitBreakerThreshold) {
        breaker.silencedUntil = now + circuitBreakerSilence;
        // When the silenced problem is already buffered, the whole buffer is queued now, so the
        // counts gathered so far are still sent.
        if (m_bufferIndex.contains(fingerprint))
            enqueueBatchLocked(drainBufferLocked(now));
        return;
    }

    // More than 60 s since the buffer was last drained: queue what has gathered before this
    // observation starts a new window.
    if (now - m_windowStart > coalescingWindow) {
        enqueueBatchLocked(drainBufferLocked(now));
        m_windowStart = now;
        m_droppedCount = 0;
    }

    // A repeat only bumps the count and lastSeen. Non-empty breadcrumbs replace the stored ones
    // with their first 10; the first occurrence's other fields stay.
    if (auto it = m_bufferIndex.constFind(fingerprint); it != m_bufferIndex.cend()) {
        CoalescedEntry &entry = m_buffer[it.value()];
        entry.count += 1;
        entry.lastSeen = now;
        if (breadcrumbs)
            entry.breadcrumbs = std::vector<BreadcrumbEntry>(
                breadcrumbs->begin(), breadcrumbs->begin() + std::min<std::size_t>(breadcrumbs->size(), 10));
    } else if (m_buffer.size() >= maxDistinctFingerprints) {
        // A new fingerprint that finds the buffer full is only counted; drainBufferLocked reports
        // the count as one overflow entry.
        m_droppedCount += 1;
    } else {
        CoalescedEntry entry;
        entry.fingerprint = fingerprint;
        entry.severity = severity;
        entry.category = category;
        entry.specId = specId;
        entry.messageTemplate
            = ErrorEventFormat::leftCharacters(messageTemplate, ErrorEventFormat::maxTemplateCharacters);
        entry.exceptionType = exceptionType;
        if (topFrames)
            entry.topFrames = topFrames->mid(0, 3);
        entry.frameDigest = frameDigest;
        if (breadcrumbs)
            entry.breadcrumbs = std::vector<BreadcrumbEntry>(
                breadcrumbs->begin(), breadcrumbs->begin() + std::min<std::size_t>(breadcrumbs->size(), 10));
        entry.count = 1;
        entry.firstSeen = now;
        entry.lastSeen = now;
        // The index stores the position the entry is about to occupy, m_buffer.size() before the
        // push.
        m_bufferIndex.insert(fingerprint, m_buffer.size());
        m_buffer.push_back(std::move(entry));
    }

    // A full buffer is queued at once and a new window begins, so the next distinct fingerprint
    // can be buffered.
    if (m_buffer.size() >= maxDistinctFingerprints) {
        enqueueBatchLocked(drainBufferLocked(now));
        m_windowStart = now;
    }
}

ErrorFirehoseClient::CircuitBreakerState &ErrorFirehoseClient::breakerStateLocked(
    const QString &fingerprint, TimePoint now)
{
    // The returned reference points into the hash; the caller uses it only while holding the lock.
    if (auto it = m_circuitBreakers.find(fingerprint); it != m_circuitBreakers.end())
        return it.value();
    // Pruning happens only when a new state would exceed maxBreakerStates, so lookups of known
    // fingerprints stay cheap.
    if (m_circuitBreakers.size() >= maxBreakerStates)
        pruneBreakersLocked(now);
    return m_circuitBreakers.insert(fingerprint, CircuitBreakerState { 0, now, std::nullopt }).value();
}

void ErrorFirehoseClient::pruneBreakersLocked(TimePoint now)
{
    // A state whose window has run out and which is not silenced acts exactly like a fresh one,
    // so forgetting it changes nothing.
    for (auto it = m_circuitBreakers.begin(); it != m_circuitBreakers.end();) {
        const CircuitBreakerState &state = it.value();
        const bool silenced = state.silencedUntil && *state.silencedUntil > now;
        if (!silenced && now - state.windowStart > circuitBreakerWindow)
            it = m_circuitBreakers.erase(it);
        else
            ++it;
    }
    if (m_circuitBreakers.size() < maxBreakerStates)
        return;
    // Still full of live states (a burst of distinct problems): forget the one idle longest,
    // preferring counting states over silenced ones.
    auto victim = m_circuitBreakers.end();
    // Ranks compare as pairs with false before true: counting states come first, ordered by oldest
    // windowStart, then silenced states by earliest silencedUntil. The smallest rank is forgotten.
    auto rank = [now](const CircuitBreakerState &s) {
        const bool silenced = s.silencedUntil && *s.silencedUntil > now;
        return std::pair { silenced, silenced ? *s.silencedUntil : s.windowStart };
    };
    for (auto it = m_circuitBreakers.begin(); it != m_circuitBreakers.end(); ++it) {
        if (victim == m_circuitBreakers.end() || rank(it.value()) < rank(victim.value()))
            victim = it;
    }
    if (victim != m_circuitBreakers.end())
        m_circuitBreakers.erase(victim);
}

std::vector<CoalescedEntry> ErrorFirehoseClient::drainBufferLocked(TimePoint now)
{
    // The moved-from vector is cleared explicitly to give it a known empty state before new
    // entries arrive.
    std::vector<CoalescedEntry> entries = std::move(m_buffer);
    m_buffer.clear();
    m_bufferIndex.clear();
    if (m_droppedCount > 0) {
        // The overflow entry's fingerprint comes from a fixed template, so every overflow of one
        // app and platform shares one fingerprint; its count is the number of fingerprints
        // refused.
        CoalescedEntry overflow;
        overflow.severity = QStringLiteral("warn");
        overflow.category = QStringLiteral("client");
        overflow.messageTemplate = overflowTemplate;
        overflow.count = m_droppedCount;
        overflow.firstSeen = now;
        overflow.lastSeen = now;
        overflow.fingerprint = ErrorEventFormat::fingerprint(
            m_appSlug, m_platform, overflow.severity, overflow.category, overflowTemplate, std::nullopt);
        entries.push_back(std::move(overflow));
        m_droppedCount = 0;
    }
    return entries;
}

void ErrorFirehoseClient::enqueueBatchLocked(std::vector<CoalescedEntry> entries)
{
    if (entries.empty())
        return;
    // One old batch is discarded first to make room. Example: 120 entries give chunks of 50, 50
    // and 20; with 10 batches already waiting, the oldest goes, the first chunk fills the tenth
    // place and the other 70 entries are discarded.
    if (m_pendingBatches.size() >= maxPendingBatches)
        m_pendingBatches.pop_front();
    for (std::size_t start = 0; start < entries.size(); start += maxBatchSize) {
        if (m_pendingBatches.size() >= maxPendingBatches)
            break;
        const std::size_t end = std::min(entries.size(), start + maxBatchSize);
        m_pendingBatches.emplace_back(std::make_move_iterator(entries.begin() + static_cast<std::ptrdiff_t>(start)),
            std::make_move_iterator(entries.begin() + static_cast<std::ptrdiff_t>(end)));
    }
}

ErrorFirehoseClient::ContextSnapshot ErrorFirehoseClient::snapshotLocked(TimePoint now)
{
    // Recomputed for every delivery so that the token changes at midnight UTC.
    m_dailyToken = ErrorEventFormat::computeDailyToken(m_installId, now);
    // The copy lets the delivery run without the lock; later configure calls affect only later
    // batches.
    return ContextSnapshot { m_appSlug, m_platform, m_appVersion, m_osVersion, m_dailyToken, m_identityURL,
        m_urlSession };
}

void ErrorFirehoseClient::discardQueuedLocked()
{
    m_buffer.clear();
    m_bufferIndex.clear();
    m_droppedCount = 0;
    // The overflow count is reset too, so an opt-out leaves no overflow entry behind to report.
    m_pendingBatches.clear();
}

void ErrorFirehoseClient::discardQueued()
{
    std::lock_guard lock(m_mutex);
    discardQueuedLocked();
}

void ErrorFirehoseClient::flushTick()
{
    // The timer keeps running while consent is off; each tick empties whatever is queued.
    if (!m_consent.isEnabled()) {
        discardQueued();
        return;
    }
    {
        const TimePoint now = m_clock.now();
        std::lock_guard lock(m_mutex);
        // The buffer is drained whether or not its coalescing window has run out, so nothing stays
        // buffered longer than one flush interval.
        enqueueBatchLocked(drainBufferLocked(now));
        m_windowStart = now;
    }
    // Fire and forget: a slow delivery must not hold up the next tick.
    sendPendingBatches();
}

// Several of these tasks can run at once, one per tick; each removes its batch under the lock, so
// no batch is sent twice.
QCoro::Task<> ErrorFirehoseClient::sendPendingBatches()
{
    const std::shared_ptr<Lifetime> lifetime = m_lifetime;
    for (;;) {
        // Consent is rechecked before each batch, because a delivery with retries can take
        // minutes.
        if (!m_consent.isEnabled()) {
            discardQueued();
            co_return;
        }
        std::vector<CoalescedEntry> entries;
        ContextSnapshot context;
        {
            std::lock_guard lock(m_mutex);
            if (m_pendingBatches.empty())
                co_return;
            entries = std::move(m_pendingBatches.front());
            m_pendingBatches.pop_front();
            context = snapshotLocked(m_clock.now());
        }
        const Delivery outcome = co_await sendBatch(entries, context);
        if (!lifetime->alive)
            co_return;
        // Dropped and delivered batches both move on to the next one; only a failure stops the
        // loop until the next tick.
        if (outcome == Delivery::failed) {
            // Back to the front for a later tick, unless the user has opted out meanwhile.
            if (!m_consent.isEnabled())
                co_return;
            std::lock_guard lock(m_mutex);
            // The failed batch goes back to the front only when there is room; otherwise it is
            // lost.
            if (m_pendingBatches.size() < maxPendingBatches)
                m_pendingBatches.push_front(std::move(entries));
            co_return;
        }
    }
}

QCoro::Task<ErrorFirehoseClient::Delivery> ErrorFirehoseClient::sendBatch(
    std::vector<CoalescedEntry> entries, ContextSnapshot context)
{
    // One id per entry plus one for the batch; a batch re-queued after failure gets new ids on its
    // next delivery.
    QStringList eventIds;
    eventIds.reserve(static_cast<qsizetype>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i)
        eventIds.append(newLowerCaseUuid());
    co_return co_await sendBatchWithIds(std::move(entries), std::move(context), newLowerCaseUuid(), eventIds);
}

QCoro::Task<ErrorFirehoseClient::Delivery> ErrorFirehoseClient::sendBatchWithIds(
    std::vector<CoalescedEntry> entries, ContextSnapshot context, QString batchId, QStringList eventIds)
{
    const std::shared_ptr<Lifetime> lifetime = m_lifetime;

    ErrorBatch batch;
    batch.batchId = batchId;
    batch.dailyToken = context.dailyToken;
    batch.appSlug = context.appSlug;
    batch.platform = context.platform;
    batch.appVersion = context.appVersion;
    batch.osVersion = context.osVersion;
    batch.events.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        batch.events.push_back(CoalescedEvent { eventIds.value(static_cast<qsizetype>(i)), entries[i] });
    const QByteArray body = batch.encode();
    // An empty or oversized body can never be accepted, so it is dropped rather than retried.
    if (body.isEmpty() || body.size() > maxBatchBytes)
        co_return Delivery::dropped;

    quorvane::platform::HttpRequest request;
    request.method = "POST";
    request.url = IdentityEndpoints::url(context.identityURL, IdentityEndpoints::errorEvents);
    request.timeout = std::chrono::milliseconds(requestTimeoutMs);
    request.headers = { { "Content-Type", "application/json" } };
    request.body = body;
    const quorvane::platform::CancellationToken inFlight = m_inFlight;

    // Every attempt sends the same body, so the batch and event ids stay the same across retries.
    // Attempts: one initial try plus up to three retries (backoffSeconds has 3 entries); a fourth
    // failure returns failed.
    for (std::size_t retryCount = 0;; ++retryCount) {
        if (!context.urlSession)
            co_return Delivery::failed;
        std::optional<int> status;
        try {
            status = (co_await context.urlSession->send(request, inFlight)).response.statusCode;
        } catch (const quorvane::platform::HttpTransportError &) {
            // No reply: a failed attempt, retried below.
        }
        if (!lifetime->alive)
            co_return Delivery::dropped;

        // 400 and 413 reject the batch for good: sending it again cannot help.
        const bool retry = !status || !(*status == 200 || *status == 202 || *status == 400 || *status == 413);
        if (!retry)
            co_return Delivery::delivered;
        if (retryCount >= backoffSeconds.size())
            co_return Delivery::failed;

        // Example: retry 0 with a jitter draw of -7 waits 23 s; the floor of 1 s keeps the wait
        // positive. The seconds are multiplied by 1000 to make the Duration.
        const double seconds
            = std::max(1.0, backoffSeconds[retryCount] + m_random(-backoffJitterSeconds, backoffJitterSeconds));
        co_await RetrySleep(*this, Duration { static_cast<Duration::rep>(seconds * 1000.0) });
        if (!lifetime->alive)
            co_return Delivery::dropped;
        // An opt-out during the sleep ends the delivery without sending again.
        if (!m_consent.isEnabled())
            co_return Delivery::dropped;
    }
}

QString ErrorFirehoseClient::runningOsVersion()
{
    // The kernel release ("6.1.0-18-amd64") is the one version every Linux system reports as
    // numbers; missing parts count as 0.
    static const QRegularExpression leadingNumbers(QStringLiteral(R"(^(\d+)(?:\.(\d+))?(?:\.(\d+))?)"));
    // "6.1.0-18-amd64" yields "6.1.0"; "5.15" yields "5.15.0"; a version that does not start with
    // a digit gives "0.0.0".
    const auto match = leadingNumbers.match(QSysInfo::kernelVersion());
    if (!match.hasMatch())
        return QStringLiteral("0.0.0");
    auto part = [&](int i) { return match.captured(i).isEmpty() ? QStringLiteral("0") : match.captured(i); };
    return part(1) + QLatin1Char('.') + part(2) + QLatin1Char('.') + part(3);
}

std::vector<CoalescedEntry> ErrorFirehoseClient::bufferedEntries() const
{
    std::lock_guard lock(m_mutex);
    // Copies under the lock, so a caller sees one consistent state while observe runs on other
    // threads.
    return m_buffer;
}

std::vector<std::vector<CoalescedEntry>> ErrorFirehoseClient::pendingBatches() const
{
    std::lock_guard lock(m_mutex);
    return { m_pendingBatches.begin(), m_pendingBatches.end() };
}

qsizetype ErrorFirehoseClient::breakerStateCount() const
{
    std::lock_guard lock(m_mutex);
    return m_circuitBreakers.size();
}

} // namespace trelvo

/*
 * Queues analytics events under a mutex and posts them in batches to the configured host. `setup`
 * accepts a configuration only when it has a project key and a trusted transport, and it may queue
 * the launch event once. `capture` stamps each event with an id, a distinct id and a time, drops
 * the oldest past the cap, and asks once for a queued `scheduleFlush` on the client's thread. That
 * call arms a single timer whose expiry runs `flush`, which takes the queue under the lock and
 * sends it outside the lock in slices of `maxBatchSize`, tied to the client's lifetime token.
 */
#include "platform/linux/HttpAnalyticsClient.h"

#include "platform/ServiceEndpoints.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

namespace quorvane::platform
{

namespace
{

QString newId()
{
    // A lower-case UUID without braces, used both for event ids and for the anonymous distinct id.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

QString isoTime(TimePoint t)
{
    return toDateTime(t).toString(Qt::ISODateWithMs);
}

} // namespace

HttpAnalyticsClient::HttpAnalyticsClient(
    HttpTransport &network, Scheduler &scheduler, const Clock &clock, QObject *parent)
    : HttpAnalyticsClient(network, scheduler, clock, Options {}, parent)
{
}

HttpAnalyticsClient::HttpAnalyticsClient(
    HttpTransport &network, Scheduler &scheduler, const Clock &clock, Options options, QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_scheduler(scheduler)
    , m_clock(clock)
    , m_options(options)
    , m_anonymousId(newId())
{
}

HttpAnalyticsClient::~HttpAnalyticsClient()
{
    // The lifetime is cancelled first so that requests still in flight are aborted, then the
    // pending timer, whose callback captures `this`.
    m_lifetime.cancel();
    if (m_flushTimer != 0)
        m_scheduler.cancel(m_flushTimer);
}

void HttpAnalyticsClient::setup(const AnalyticsClientConfiguration &configuration)
{
    bool recordLaunch = false;
    {
        std::lock_guard lock(m_mutex);
        // Events name the user's install and account: they only travel over a trusted transport.
        if (configuration.projectKey.isEmpty() || !isTrustedTransport(joinUrl(configuration.host, eventsPath))) {
            // A rejected configuration also drops any earlier one, so later captures are ignored.
            m_configuration.reset();
            return;
        }
        m_configuration = configuration;
        if (configuration.captureApplicationLifecycleEvents && !m_lifecycleRecorded) {
            // This flag is never cleared, not even by `reset`, so the launch event is queued at
            // most once per process.
            m_lifecycleRecorded = true;
            recordLaunch = true;
        }
    }
    // Called only after the lock is released: `capture` takes the same non-recursive mutex.
    if (recordLaunch)
        capture(appOpenedEvent, {});
}

void HttpAnalyticsClient::capture(const QString &event, const QVariantMap &properties)
{
    std::lock_guard lock(m_mutex);
    if (!m_configuration)
        return;

    // A `distinct_id` among the properties wins; otherwise the identified id, else the anonymous
    // one.
    QString distinctId = properties.value(QStringLiteral("distinct_id")).toString();
    if (distinctId.isEmpty())
        distinctId = m_identifiedId.isEmpty() ? m_anonymousId : m_identifiedId;

    m_queue.append(QJsonObject {
        { QStringLiteral("id"), newId() },
        { QStringLiteral("event"), event },
        { QStringLiteral("distinct_id"), distinctId },
        { QStringLiteral("timestamp"), isoTime(m_clock.now()) },
        { QStringLiteral("properties"), QJsonObject::fromVariantMap(properties) },
    });
    // With a cap of 1000, the 1001st event pushes out the oldest.
    while (m_queue.size() > m_options.maxQueuedEvents)
        m_queue.removeFirst();

    // The flag stays set until `flush` runs, so a burst of captures from any thread posts one
    // queued call, which runs on the client's thread where the scheduler lives.
    if (!m_flushRequested) {
        m_flushRequested = true;
        QMetaObject::invokeMethod(this, &HttpAnalyticsClient::scheduleFlush, Qt::QueuedConnection);
    }
}

void HttpAnalyticsClient::identify(const QString &distinctId)
{
    std::lock_guard lock(m_mutex);
    m_identifiedId = distinctId;
}

void HttpAnalyticsClient::reset()
{
    std::lock_guard lock(m_mutex);
    m_configuration.reset();
    m_queue.clear();
    m_identifiedId.clear();
    // A fresh anonymous id keeps later events apart from the earlier user's; `setup` is needed
    // again.
    m_anonymousId = newId();
}

int HttpAnalyticsClient::queuedCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_queue.size());
}

void HttpAnalyticsClient::scheduleFlush()
{
    // Only one timer at a time: the first event of a batch starts the delay, and later ones wait
    // for the same timer.
    if (m_flushTimer != 0)
        return;
    m_flushTimer = m_scheduler.after(m_options.flushDelay, [this] {
        // Cleared before `flush` so that it does not cancel the timer that is firing.
        m_flushTimer = 0;
        flush();
    });
}

void HttpAnalyticsClient::flush()
{
    if (m_flushTimer != 0) {
        m_scheduler.cancel(m_flushTimer);
        m_flushTimer = 0;
    }

    AnalyticsClientConfiguration configuration;
    QList<QJsonObject> events;
    {
        std::lock_guard lock(m_mutex);
        m_flushRequested = false;
        // Without a configuration, queued events are discarded rather than kept for a later setup.
        if (!m_configuration) {
            m_queue.clear();
            return;
        }
        configuration = *m_configuration;
        // The swap empties the shared queue so that sending happens outside the lock.
        events.swap(m_queue);
    }

    const QUrl url = joinUrl(configuration.host, eventsPath);
    // 120 events with a batch size of 50 make POSTs of 50, 50 and 20; an empty queue sends
    // nothing.
    for (qsizetype first = 0; first < events.size(); first += m_options.maxBatchSize) {
        QJsonArray batch;
        for (const QJsonObject &event : events.mid(first, m_options.maxBatchSize))
            batch.append(event);
        const QJsonObject body {
            { QStringLiteral("project_key"), configuration.projectKey },
            { QStringLiteral("sent_at"), isoTime(m_clock.now()) },
            { QStringLiteral("events"), batch },
        };

        HttpRequest request;
        request.method = "POST";
        request.url = url;
        request.headers = { { "Content-Type", "application/json" }, { "Accept", "application/json" } };
        request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(m_options.requestTimeout);
        request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
        // The project key and the user's identifiers: a trusted transport only.
        request.carriesCredentials = true;
        // Best effort: the reply, and any failure, is discarded.
        m_network.sendDetached(std::move(request), m_lifetime);
    }
}

} // namespace quorvane::platform

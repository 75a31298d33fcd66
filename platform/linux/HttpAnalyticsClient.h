#pragma once

#include "platform/AnalyticsClient.h"
#include "platform/CancellationToken.h"
#include "platform/Clock.h"
#include "platform/HttpTransport.h"
#include "platform/Scheduler.h"

#include <QJsonObject>
#include <QList>
#include <QObject>

#include <mutex>
#include <optional>

namespace quorvane::platform
{

/// The product-analytics client over HTTP. Captured events are queued and sent in batches as
/// one JSON POST to "<host>/v1/events" a short delay after the first event of a batch:
///
///     {"project_key": "...", "sent_at": "2024-05-01T09:30:12.345Z",
///      "events": [{"id": "<uuid>", "event": "...", "distinct_id": "...",
///                  "timestamp": "...", "properties": {...}}]}
///
/// Delivery is best effort: a batch that fails is dropped, and the queue is bounded. The client
/// lives on the thread that owns `network` and `scheduler`; the operations may be called from
/// any thread. Batches still on the wire when the client goes are aborted.
class HttpAnalyticsClient final : public QObject, public AnalyticsClient
{
    Q_OBJECT
public:
    struct Options {
        Duration flushDelay { std::chrono::seconds(2) };
        int maxBatchSize = 50;
        int maxQueuedEvents = 1000;
        Duration requestTimeout { std::chrono::seconds(30) };
    };

    static inline const QString eventsPath = QStringLiteral("/v1/events");
    /// Recorded once per process by the first setup that asks for lifecycle events.
    static inline const QString appOpenedEvent = QStringLiteral("$app_opened");

    HttpAnalyticsClient(HttpTransport &network, Scheduler &scheduler, const Clock &clock, QObject *parent = nullptr);
    HttpAnalyticsClient(
        HttpTransport &network, Scheduler &scheduler, const Clock &clock, Options options, QObject *parent = nullptr);
    ~HttpAnalyticsClient() override;

    void setup(const AnalyticsClientConfiguration &configuration) override;
    void capture(const QString &event, const QVariantMap &properties) override;
    void identify(const QString &distinctId) override;
    void reset() override;

    /// Sends every queued event now. Call on the client's thread.
    void flush();

    [[nodiscard]] int queuedCount() const;

private:
    void scheduleFlush();

    HttpTransport &m_network;
    CancellationToken m_lifetime;
    Scheduler &m_scheduler;
    const Clock &m_clock;
    const Options m_options;

    mutable std::mutex m_mutex;
    std::optional<AnalyticsClientConfiguration> m_configuration; // absent: not set up
    QString m_anonymousId;
    QString m_identifiedId;
    QList<QJsonObject> m_queue;
    bool m_flushRequested = false;
    bool m_lifecycleRecorded = false;
    TimerId m_flushTimer = 0;
};

} // namespace quorvane::platform

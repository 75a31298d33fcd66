#pragma once

#include <QString>
#include <QUrl>
#include <QVariantMap>

namespace quorvane::platform
{

/// How the product-analytics client is set up: the project's ingestion key and the origin of
/// its ingestion endpoint.
struct AnalyticsClientConfiguration {
    QString projectKey;
    QUrl host;
    /// Also record the application's own lifecycle (such as its start) as "$" events.
    bool captureApplicationLifecycleEvents = false;
};

/// The product-analytics client: events with properties, sent to the analytics service in the
/// background. Nothing is read back from it. Safe to call from any thread; until `setup` (and
/// after `reset`) captures are dropped.
class AnalyticsClient
{
public:
    virtual ~AnalyticsClient() = default;

    /// (Re)starts the client with `configuration`.
    virtual void setup(const AnalyticsClientConfiguration &configuration) = 0;
    /// Records `event` with `properties` (JSON-safe values).
    virtual void capture(const QString &event, const QVariantMap &properties) = 0;
    /// Attributes later events to `distinctId`.
    virtual void identify(const QString &distinctId) = 0;
    /// Forgets the identity and every event not yet sent, and stops the client until the next `setup`.
    virtual void reset() = 0;
};

} // namespace quorvane::platform

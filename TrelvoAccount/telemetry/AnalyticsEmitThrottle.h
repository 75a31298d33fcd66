#pragma once

#include "TrelvoAccount/telemetry/AnalyticsEmitThrottleOptions.h"
#include "platform/Clock.h"

#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <mutex>

namespace trelvo
{

/// Decides whether an analytics event may be recorded now: at most one event per key and
/// coalescing window, within a token budget shared by all events. Names beginning "$" and the
/// never-drop events bypass both limits. Safe to call from any thread.
class AnalyticsEmitThrottle final
{
public:
    using ClockFunction = std::function<quorvane::platform::TimePoint()>;

    /// Most keys remembered before entries older than the window are pruned.
    static constexpr int maxTrackedKeys = 256;

    AnalyticsEmitThrottle(AnalyticsEmitThrottleOptions options, ClockFunction clock);

    /// True when `event` may be recorded now. Admitting consumes a token and records the event's
    /// key; refusing changes nothing but the budget's refill.
    [[nodiscard]] bool allowEmit(const QString &event, const QVariantMap &properties = {});

    /// The coalescing key: the event name followed by "|name=value" for each discriminator the
    /// properties hold, in the options' order.
    [[nodiscard]] QString coalesceKey(const QString &event, const QVariantMap &properties) const;

    /// A property value as it appears in a key: text unchanged, Booleans "true"/"false",
    /// integers in decimal, floating-point numbers in the shortest round-trip fixed form with at
    /// least one fractional digit ("2.0", "1000000.0"), anything else a stable description.
    [[nodiscard]] static QString valueText(const QVariant &value);

    [[nodiscard]] const AnalyticsEmitThrottleOptions &options() const { return m_options; }
    [[nodiscard]] int trackedKeyCount() const;

private:
    const AnalyticsEmitThrottleOptions m_options;
    const ClockFunction m_clock;
    mutable std::mutex m_lock;
    QHash<QString, quorvane::platform::TimePoint> m_lastEmitByKey;
    double m_budgetTokens;
    quorvane::platform::TimePoint m_budgetLastRefill;
};

} // namespace trelvo

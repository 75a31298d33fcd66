#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

namespace trelvo
{

/// Limits of the analytics emit throttle: a per-key coalescing window and a shared token budget.
struct AnalyticsEmitThrottleOptions {
    /// Minimum time, in seconds, between two admitted events with the same key.
    double coalesceWindow = 0.0;
    /// Size of the token budget, and its initial content.
    double budgetMax = 0.0;
    /// Seconds needed to regain one token.
    double budgetRefill = 0.0;
    /// Property names whose values become part of the key, in this order.
    QStringList coalesceDiscriminators;
    /// Event names admitted without any test.
    QSet<QString> neverDropEvents;

    /// The application's limits: one event per key a minute, bursts of 200, then one per 0.3 s.
    [[nodiscard]] static const AnalyticsEmitThrottleOptions &production();
};

} // namespace trelvo

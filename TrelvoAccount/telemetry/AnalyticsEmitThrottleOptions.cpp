/*
 * Provides the application's throttle limits as one function-local static, built on first use and
 * shared by every caller.
 */
#include "TrelvoAccount/telemetry/AnalyticsEmitThrottleOptions.h"

namespace trelvo
{

const AnalyticsEmitThrottleOptions &AnalyticsEmitThrottleOptions::production()
{
    static const AnalyticsEmitThrottleOptions options {
        60.0,
        200.0,
        0.3,
        { QStringLiteral("source"), QStringLiteral("surface"), QStringLiteral("variant"), QStringLiteral("reason"),
            QStringLiteral("step") },
        { QStringLiteral("auth_completed") },
    };
    return options;
}

} // namespace trelvo

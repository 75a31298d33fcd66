/*
 * Builds the analytics project from the build's defaults with environment overrides, and decides
 * whether its key is usable.
 */
#include "Quorvane/diagnostics/AnalyticsProject.h"

#include "platform/BuildConfig.h"

namespace quorvane
{

bool AnalyticsProject::isConfigured() const
{
    return !projectKey.isEmpty() && !projectKey.startsWith(placeholderPrefix);
}

AnalyticsProject AnalyticsProject::fromEnvironment()
{
    const auto fromEnvOr = [](const char *variable, const char *fallback) {
        const QByteArray value = qgetenv(variable);
        // An unset or empty variable falls back to the build value, so an empty export cannot
        // blank a built-in key.
        return QString::fromUtf8(value.isEmpty() ? QByteArray(fallback) : value);
    };
    return AnalyticsProject {
        fromEnvOr("QUORVANE_ANALYTICS_PROJECT_KEY", QUORVANE_DEFAULT_ANALYTICS_PROJECT_KEY),
        QUrl(fromEnvOr(hostVariable, QUORVANE_DEFAULT_ANALYTICS_HOST)),
    };
}

} // namespace quorvane

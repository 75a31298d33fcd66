#pragma once

#include <QString>
#include <QUrl>

namespace quorvane
{

/// The product-analytics project the app reports to: its ingestion key and host. A key that
/// begins "REPLACE_" (the build's placeholder) means analytics is not configured.
struct AnalyticsProject {
    QString projectKey;
    QUrl ingestionHost;

    static inline const QString placeholderPrefix = QStringLiteral("REPLACE_");
    /// The variable that overrides the build's ingestion host.
    static constexpr const char *hostVariable = "QUORVANE_ANALYTICS_HOST";

    /// Whether the key is a real one: not empty and not the placeholder.
    [[nodiscard]] bool isConfigured() const;

    /// The build's values, overridden by QUORVANE_ANALYTICS_PROJECT_KEY and QUORVANE_ANALYTICS_HOST.
    [[nodiscard]] static AnalyticsProject fromEnvironment();
};

} // namespace quorvane

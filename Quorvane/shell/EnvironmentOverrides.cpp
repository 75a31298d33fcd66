#include "Quorvane/shell/EnvironmentOverrides.h"

#include "Quorvane/diagnostics/AnalyticsProject.h"
#include "Quorvane/diagnostics/Log.h"
#include "platform/ServiceEndpoints.h"
#include "platform/linux/InstanceFolder.h"

#include <QStringList>
#include <QUrl>

namespace quorvane {

namespace {

const QString prefix = QStringLiteral("QUORVANE_");

QString shown(const QString &value)
{
    const QUrl url(value, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return value;
    return url.adjusted(QUrl::RemoveUserInfo).toString();
}

} // namespace

std::optional<QString> EnvironmentOverrides::logLine(const QProcessEnvironment &environment)
{
    QStringList names;
    for (const char *name : platform::ServiceEndpoints::overrideVariables)
        names.append(QLatin1String(name));
    names.append(QLatin1String(AnalyticsProject::hostVariable));
    names.append(platform::InstanceFolder::overrideVariable);

    QStringList inEffect;
    for (const QString &name : names) {
        // An empty value means the build's default, as everywhere these are read.
        const QString value = environment.value(name);
        // Named without the common prefix: some full names are as long as the identifiers the
        // log's redaction hides.
        if (!value.isEmpty())
            inEffect.append(name.mid(prefix.size()) + QLatin1Char('=') + shown(value));
    }
    if (inEffect.isEmpty())
        return std::nullopt;
    return QStringLiteral("launch: %1* overrides in effect: %2").arg(prefix, inEffect.join(QStringLiteral(", ")));
}

void EnvironmentOverrides::log(const QProcessEnvironment &environment)
{
    if (const auto line = logLine(environment))
        Log::info(QStringLiteral("launch"), *line);
}

} // namespace quorvane

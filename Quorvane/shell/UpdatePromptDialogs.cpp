/*
 * Shows the update backend's outcomes as modal alerts through the shared Alerts; only an offered
 * update reads the answer, and only its first button opens the item's download page.
 */
#include "Quorvane/shell/UpdatePromptDialogs.h"

#include "Quorvane/ui/Alerts.h"

#include <QUrl>

namespace quorvane {

UpdatePromptDialogs::UpdatePromptDialogs(Alerts &alerts, std::function<void(const QUrl &)> openUrl)
    : m_alerts(alerts)
    , m_openUrl(std::move(openUrl))
{ }

void UpdatePromptDialogs::offerUpdate(const platform::UpdateItem &item, const QString &currentVersion)
{
    QString text = QStringLiteral("You have %1. Open the download page to get the new version.").arg(currentVersion);
    // The notes are appended after a blank line only when they hold more than whitespace, so empty
    // notes leave just the version sentence.
    if (!item.notes.trimmed().isEmpty())
        text += QStringLiteral("\n\n") + item.notes.trimmed();
    const Alert alert { QStringLiteral("Quorvane %1 is available").arg(item.displayVersion), text,
        Alert::Style::informational, QStringLiteral("Open Download Page"), QStringLiteral("Later") };
    // An empty opener turns the first button into a no-op instead of a call on an empty
    // std::function.
    if (m_alerts.run(alert) == Alerts::Response::first && m_openUrl)
        m_openUrl(item.downloadPage);
}

void UpdatePromptDialogs::showUpToDate(const QString &currentVersion)
{
    (void)m_alerts.run(Alert { QStringLiteral("You\u2019re up to date"),
        QStringLiteral("Quorvane %1 is the newest version available.").arg(currentVersion), Alert::Style::informational,
        QStringLiteral("OK"), QString() });
}

void UpdatePromptDialogs::showCheckFailed(const QString &message)
{
    (void)m_alerts.run(Alert {
        QStringLiteral("Update check failed"), message, Alert::Style::warning, QStringLiteral("OK"), QString() });
}

} // namespace quorvane

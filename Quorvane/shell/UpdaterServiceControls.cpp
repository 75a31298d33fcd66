/*
 * Adapts UpdaterService to UpdateControls: both service signals are forwarded as changed(), and
 * each query or action goes through a QPointer, so once the service is destroyed the controls
 * report false, no message, and ignore checks.
 */
#include "Quorvane/shell/UpdaterServiceControls.h"

#include "Quorvane/shell/UpdaterService.h"

namespace quorvane {

UpdaterServiceControls::UpdaterServiceControls(UpdaterService &service, QObject *parent)
    : UpdateControls(parent)
    , m_service(&service)
{
    connect(&service, &UpdaterService::canCheckForUpdatesChanged, this, &UpdateControls::changed);
    connect(&service, &UpdaterService::statusMessageChanged, this, &UpdateControls::changed);
}

bool UpdaterServiceControls::canCheckForUpdates() const
{
    return m_service && m_service->canCheckForUpdates();
}

std::optional<QString> UpdaterServiceControls::statusMessage() const
{
    return m_service ? m_service->statusMessage() : std::nullopt;
}

void UpdaterServiceControls::checkForUpdates()
{
    if (m_service)
        m_service->checkForUpdates();
}

} // namespace quorvane

/*
 * Forwards the orchestrator's three key handlers to GlobeKeyMonitor unchanged and turns a
 * MonitorError thrown by its start into a returned DictationError.
 */
#include "Quorvane/dictation/DictationKeyMonitorAdapter.h"

#include "Quorvane/dictation/GlobeKeyMonitor.h"

namespace quorvane {

void DictationKeyMonitorAdapter::setOnPressDown(std::function<void(bool appendHeld)> handler)
{
    m_monitor.setOnPressDown(std::move(handler));
}

void DictationKeyMonitorAdapter::setOnPressUp(std::function<void()> handler)
{
    m_monitor.setOnPressUp(std::move(handler));
}

void DictationKeyMonitorAdapter::setOnCancel(std::function<void()> handler)
{
    m_monitor.setOnCancel(std::move(handler));
}

DictationResult<> DictationKeyMonitorAdapter::start()
{
    try {
        m_monitor.start();
    } catch (const GlobeKeyMonitor::MonitorError &error) {
        // Only two debug texts are produced: permissionRequired for that kind, and
        // tapCreationFailed for every other kind.
        const bool permission = error.kind() == GlobeKeyMonitor::MonitorError::Kind::permissionRequired;
        return DictationError { QStringLiteral("GlobeKeyMonitor.MonitorError"), error.description(),
            permission ? QStringLiteral("permissionRequired") : QStringLiteral("tapCreationFailed") };
    }
    return {};
}

} // namespace quorvane

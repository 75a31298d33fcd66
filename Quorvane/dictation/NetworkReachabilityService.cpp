#include "Quorvane/dictation/NetworkReachabilityService.h"

#include "platform/PathMonitor.h"
#include "platform/linux/QtNetworkPathMonitor.h"

#include <QMetaObject>

namespace quorvane {

NetworkReachabilityService &NetworkReachabilityService::shared()
{
    static auto *instance = new NetworkReachabilityService(std::make_unique<platform::QtNetworkPathMonitor>());
    return *instance;
}

NetworkReachabilityService::NetworkReachabilityService(std::unique_ptr<platform::PathMonitor> monitor, QObject *parent)
    : QObject(parent)
    , m_monitor(std::move(monitor))
{
    // Each update is queued to this object's thread, in order, and dropped once the service is gone.
    m_monitor->start([this](bool satisfied) {
        QMetaObject::invokeMethod(
            this, [this, satisfied]() { m_isOnline = satisfied; }, Qt::QueuedConnection);
    });
}

NetworkReachabilityService::~NetworkReachabilityService() = default;

} // namespace quorvane

/*
 * Adapts NetworkReachabilityService to the DictationReachability interface by forwarding each
 * isOnline query to the referenced service.
 */
#pragma once

#include "Quorvane/dictation/DictationReachability.h"
#include "Quorvane/dictation/NetworkReachabilityService.h"

namespace quorvane {

/// Lets the orchestrator read the network reachability service.
class DictationReachabilityAdapter final : public DictationReachability
{
public:
    explicit DictationReachabilityAdapter(const NetworkReachabilityService &service)
        : m_service(service)
    { }
    [[nodiscard]] bool isOnline() const override { return m_service.isOnline(); }

private:
    // Held by reference and not owned, so the service must outlive the adapter.
    const NetworkReachabilityService &m_service;
};

} // namespace quorvane

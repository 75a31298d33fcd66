#pragma once

#include "platform/InputMonitoringAccess.h"
#include "platform/linux/EvdevKeyEventSource.h"

namespace quorvane::platform {

/// Input Monitoring on Linux is read access to the keyboards' /dev/input/event* nodes (the `input`
/// group or a udev seat ACL). There is no prompt: a request only checks again.
class EvdevInputMonitoringAccess final : public InputMonitoringAccess
{
public:
    explicit EvdevInputMonitoringAccess(const EvdevKeyEventSource &source)
        : m_source(source)
    { }
    [[nodiscard]] Answer check() const override
    {
        switch (m_source.checkAccess()) {
        case EvdevKeyEventSource::Access::granted:
            return Answer::granted;
        case EvdevKeyEventSource::Access::denied:
            return Answer::denied;
        case EvdevKeyEventSource::Access::unknown:
            break;
        }
        return Answer::unknown;
    }
    [[nodiscard]] bool request() override { return check() == Answer::granted; }

private:
    const EvdevKeyEventSource &m_source;
};

} // namespace quorvane::platform

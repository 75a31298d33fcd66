#pragma once

#include "Quorvane/dictation/DictationKeyMonitor.h"

namespace quorvane {

class GlobeKeyMonitor;

/// Lets the orchestrator install its handlers on the hold-to-talk key monitor and start it.
class DictationKeyMonitorAdapter final : public DictationKeyMonitor
{
public:
    explicit DictationKeyMonitorAdapter(GlobeKeyMonitor &monitor)
        : m_monitor(monitor)
    { }

    void setOnPressDown(std::function<void(bool appendHeld)> handler) override;
    void setOnPressUp(std::function<void()> handler) override;
    void setOnCancel(std::function<void()> handler) override;
    DictationResult<> start() override;

private:
    GlobeKeyMonitor &m_monitor;
};

} // namespace quorvane

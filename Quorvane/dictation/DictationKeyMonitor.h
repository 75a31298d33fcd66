#pragma once

#include "Quorvane/dictation/DictationResult.h"

#include <functional>

namespace quorvane {

/// The hold-to-talk key as the orchestrator sees it. The monitor calls the handlers on the main
/// thread, on a later turn of the event loop than the key event itself.
class DictationKeyMonitor
{
public:
    virtual ~DictationKeyMonitor() = default;

    /// Key went down; the flag is whether Command was held (append to the current chain).
    virtual void setOnPressDown(std::function<void(bool appendHeld)> handler) = 0;
    virtual void setOnPressUp(std::function<void()> handler) = 0;
    /// Escape.
    virtual void setOnCancel(std::function<void()> handler) = 0;

    /// Begins observing the key; fails when the system refuses (missing permission).
    virtual DictationResult<> start() = 0;
};

} // namespace quorvane

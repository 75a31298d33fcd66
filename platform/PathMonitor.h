#pragma once

#include <functional>

namespace quorvane::platform {

/// Watches whether the system has a usable network path. Updates may arrive on any thread.
class PathMonitor
{
public:
    using Handler = std::function<void(bool satisfied)>;
    virtual ~PathMonitor() = default;
    /// Starts watching; the handler gets the current path as soon as it is known, then every change.
    virtual void start(Handler handler) = 0;
};

} // namespace quorvane::platform

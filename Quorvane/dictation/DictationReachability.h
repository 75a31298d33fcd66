#pragma once

namespace quorvane {

/// Whether a network path exists; read on the main thread when a recording is about to start.
class DictationReachability
{
public:
    virtual ~DictationReachability() = default;

    [[nodiscard]] virtual bool isOnline() const = 0;
};

} // namespace quorvane

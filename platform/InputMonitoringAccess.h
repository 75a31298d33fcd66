#pragma once

namespace quorvane::platform {

/// Whether the application may observe the keyboard (Input Monitoring).
class InputMonitoringAccess
{
public:
    enum class Answer { granted, denied, unknown };
    virtual ~InputMonitoringAccess() = default;
    [[nodiscard]] virtual Answer check() const = 0;
    /// Asks for access where the system can prompt; returns whether access is granted.
    [[nodiscard]] virtual bool request() = 0;
};

} // namespace quorvane::platform

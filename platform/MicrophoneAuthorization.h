#pragma once

#include <QCoro/QCoroTask>

namespace quorvane::platform {

/// Whether the application may record the microphone, and the system's prompt for it.
class MicrophoneAuthorization
{
public:
    /// The system's answers, with their numeric values.
    enum class Status { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

    virtual ~MicrophoneAuthorization() = default;
    [[nodiscard]] virtual Status status() const = 0;
    /// Asks the user (when the system has not decided yet) and returns whether access was given.
    [[nodiscard]] virtual QCoro::Task<bool> requestAccess() = 0;
};

} // namespace quorvane::platform

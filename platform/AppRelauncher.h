#pragma once

#include <QString>

namespace quorvane::platform {

/// Starts a new instance of the running application and ends this one.
class AppRelauncher
{
public:
    struct Result {
        bool ok = true;
        QString errorDescription;
    };
    virtual ~AppRelauncher() = default;
    /// Starts the new instance; does not end this one.
    [[nodiscard]] virtual Result launchNewInstance() = 0;
    /// Ends this instance (through the event loop).
    virtual void terminate() = 0;
};

} // namespace quorvane::platform

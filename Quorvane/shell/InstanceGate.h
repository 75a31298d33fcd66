#pragma once

#include "Quorvane/shell/LaunchContext.h"
#include "platform/InstanceRequest.h"
#include "platform/linux/InstanceLock.h"

#include <chrono>
#include <optional>

namespace quorvane {

/// The single-instance check made at the very start of `main()`, before the display is opened
/// or any service is built. The first copy takes the instance lock and becomes the running one;
/// a later start hands its request to it and ends. A copy started by the app's own relaunch
/// waits for the quitting one to let go of the lock, then takes over.
class InstanceGate
{
public:
    struct Outcome {
        enum class Kind {
            /// This process is the running copy (with the lock; without it after a relaunch whose
            /// predecessor did not quit in time).
            primary,
            /// The running copy has this start's request; end with success.
            forwarded,
            /// Another copy runs but could not be reached; end with a failure.
            unreachable,
            /// The instance lock cannot be used at all: end with a failure rather than run
            /// unguarded beside another copy.
            unusable,
        };
        Kind kind = Kind::primary;
        std::optional<platform::InstanceLock> lock;
        QString error;
    };

    struct Timeouts {
        std::chrono::milliseconds forward = std::chrono::seconds(5);
        std::chrono::milliseconds relaunch = std::chrono::seconds(10);
    };

    /// What this start hands over: its "quorvane:" URLs, a reopen when it has none (unless it is a
    /// "--background" start, which has nothing to ask), and the desktop's activation token.
    [[nodiscard]] static platform::InstanceRequest requestFor(const LaunchContext &context);

    /// Runs the check in `runtimeDir` (the InstanceFolder). `relaunchPending`: the app relaunched
    /// itself.
    [[nodiscard]] static Outcome run(
        const LaunchContext &context, bool relaunchPending, const QString &runtimeDir, Timeouts timeouts);
    [[nodiscard]] static Outcome run(const LaunchContext &context, bool relaunchPending, const QString &runtimeDir)
    {
        return run(context, relaunchPending, runtimeDir, Timeouts {});
    }
};

} // namespace quorvane

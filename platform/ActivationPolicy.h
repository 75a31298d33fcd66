#pragma once

#include <QString>

class QWindow;

namespace quorvane::platform {

/// Whether the application presents itself as an ordinary windowed application or as a tray-only
/// utility, and bringing it to the front. Main thread only.
class ActivationPolicy
{
public:
    /// The numbers are part of log lines ("policy=1"): keep them.
    enum class Policy { regular = 0, accessory = 1 };

    virtual ~ActivationPolicy() = default;

    [[nodiscard]] virtual Policy policy() const = 0;
    virtual void setPolicy(Policy policy) = 0;
    /// Brings the application to the front: `window` when given, else its focused window, else
    /// its first visible ordinary window. Does nothing when no window is shown.
    virtual void activate(QWindow *window = nullptr) = 0;
    /// The desktop's activation token handed over by a second start; used by the next activate().
    virtual void setActivationToken(const QString &token) = 0;
};

} // namespace quorvane::platform

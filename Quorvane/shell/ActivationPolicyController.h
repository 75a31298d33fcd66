#pragma once

#include "platform/Scheduler.h"

#include <functional>
#include <optional>
#include <set>

namespace quorvane {

namespace platform {
class ActivationPolicy;
}

/// Switches between the ordinary-application policy (while a window such as Settings or
/// onboarding is shown) and the tray-only one. A promotion cancels a pending demotion; a newer
/// demotion replaces an older one. Main thread only.
class ActivationPolicyController
{
public:
    /// `hasOrdinaryWindow` tells whether a visible window that is not a panel (tool window,
    /// popup) exists; the application's widgets by default.
    ActivationPolicyController(platform::ActivationPolicy &policy, platform::Scheduler &scheduler,
        std::function<bool()> hasOrdinaryWindow = &ActivationPolicyController::anyOrdinaryWindowShown);
    ~ActivationPolicyController();
    ActivationPolicyController(const ActivationPolicyController &) = delete;
    ActivationPolicyController &operator=(const ActivationPolicyController &) = delete;

    /// On the next turn: become a regular application and come to the front.
    void promoteForWindow();
    /// Becomes tray-only once no ordinary window is shown, checked at once (next turn) or after 0.2 s.
    void demoteWhenIdle(bool immediately);

    /// Whether the application shows a visible top-level widget that is an ordinary window or dialog.
    [[nodiscard]] static bool anyOrdinaryWindowShown();

private:
    platform::TimerId schedule(platform::Duration delay, std::function<void()> task);

    platform::ActivationPolicy &m_policy;
    platform::Scheduler &m_scheduler;
    std::function<bool()> m_hasOrdinaryWindow;
    std::optional<platform::TimerId> m_demoteWorkItem;
    std::set<platform::TimerId> m_pending;
};

} // namespace quorvane

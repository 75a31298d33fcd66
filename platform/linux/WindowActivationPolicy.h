#pragma once

#include "platform/ActivationPolicy.h"

namespace quorvane::platform {

/// The activation policy on a Linux desktop. Desktops have no per-application switch between a
/// windowed and a tray-only presence, so the policy is only kept (and logged); activating raises a
/// window and asks the window manager for the focus, with the desktop's activation token when a
/// second start handed one over.
class WindowActivationPolicy final : public ActivationPolicy
{
public:
    [[nodiscard]] Policy policy() const override { return m_policy; }
    void setPolicy(Policy policy) override;
    void activate(QWindow *window = nullptr) override;
    void setActivationToken(const QString &token) override { m_token = token; }

private:
    Policy m_policy = Policy::regular;
    QString m_token;
};

} // namespace quorvane::platform

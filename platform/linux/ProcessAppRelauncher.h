#pragma once

#include "platform/AppRelauncher.h"

namespace quorvane::platform {

/// Relaunches this program (the AppImage when running from one) directly, without a shell, with
/// the descriptor limit this process started with (DescriptorLimit).
class ProcessAppRelauncher final : public AppRelauncher
{
public:
    [[nodiscard]] Result launchNewInstance() override;
    void terminate() override;
};

} // namespace quorvane::platform

#pragma once

#include "platform/AccessibilityTrust.h"

namespace quorvane::platform {

/// Linux has no Accessibility trust to grant, and nothing that needs it here can work (a key
/// source that cannot consume events), so the app is never trusted and nothing is prompted.
class UntrustedAccessibility final : public AccessibilityTrust
{
public:
    [[nodiscard]] bool isTrusted() const override { return false; }
    [[nodiscard]] bool promptForTrust() override { return false; }
};

} // namespace quorvane::platform

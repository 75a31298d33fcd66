#pragma once

namespace quorvane::platform {

/// Whether the application is trusted to control other applications (Accessibility).
class AccessibilityTrust
{
public:
    virtual ~AccessibilityTrust() = default;
    [[nodiscard]] virtual bool isTrusted() const = 0;
    /// Shows the system's own prompt where there is one; returns whether the app is trusted.
    [[nodiscard]] virtual bool promptForTrust() = 0;
};

} // namespace quorvane::platform

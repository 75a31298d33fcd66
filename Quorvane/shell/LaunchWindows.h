#pragma once

#include "Quorvane/account/LoginFirstStep.h"

class QWidget;

namespace quorvane {

/// The windows that launch routing, reopen and the tray open. Main thread only.
class LaunchWindows
{
public:
    virtual ~LaunchWindows() = default;

    virtual void presentSettings() = 0;
    /// Opens the onboarding window at `step`, or moves a shown one to it.
    virtual void presentLoginFirstFlow(LoginFirstStep step) = 0;
    /// The onboarding window while it exists, else null.
    [[nodiscard]] virtual QWidget *onboardingWindow() const = 0;
    /// Opens the status window, as a click on the tray icon does.
    virtual void openStatusWindow() = 0;
    /// Opens the status window where the desktop has no tray, for it is then the only way into the
    /// app; with a tray, nothing.
    virtual void openStatusWindowIfNoTray() = 0;
};

} // namespace quorvane

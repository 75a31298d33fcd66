#pragma once

#include <functional>

namespace quorvane {

/// What the status window's action rows reach outside the dictation services. The composition
/// root fills them in as the Settings window and the update service exist.
struct StatusWindowActions {
    /// Opens the Settings window; empty while the app has none (the row then only logs).
    std::function<void()> presentSettings;
    /// Starts an interactive update check; the row is enabled only while updates can be checked.
    std::function<void()> checkForUpdates;
    /// Ends the application; QCoreApplication::quit when empty.
    std::function<void()> quit;
};

} // namespace quorvane

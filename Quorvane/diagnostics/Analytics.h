#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace quorvane {

class AnalyticsService;

/// Product analytics, as static operations over the process's `AnalyticsService`. Callers never
/// wait on it and it never reports failure. Until the entry point installs the service with
/// `setShared`, every operation does nothing.
class Analytics
{
public:
    /// Starts the analytics client unless analytics is not configured or the user opted out.
    static void setup();
    /// Records `event`, a canonical lower snake_case name ("dictation_completed"), with optional properties.
    static void track(const QString &event, const QVariantMap &properties = {});
    /// Binds the analytics identity to the signed-in account.
    static void identify(const QString &accountID, const std::optional<QString> &anonDistinctId = std::nullopt);
    /// Sets (signed in) or clears (signed out) the account identifier and app session token.
    static void configureAuthContext(
        const std::optional<QString> &trelvoAccountID, const std::optional<QString> &appSessionToken);
    /// Stores the user's choice (true: no analytics) and stops or restarts the client.
    static void setOptedOut(bool optedOut);
    [[nodiscard]] static bool isOptedOut();
    /// Records "app_first_opened" once per install.
    static void emitAppFirstOpenedIfNeeded();

    /// Installs the process's service (not owned); nullptr removes it. Returns once no thread is
    /// still inside the previous service, so it may be destroyed next.
    static void setShared(AnalyticsService *service);
    /// The installed service, for checks only: call through the operations above.
    [[nodiscard]] static AnalyticsService *shared();
};

} // namespace quorvane

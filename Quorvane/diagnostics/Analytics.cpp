/*
 * Gives process-wide static access to one AnalyticsService held in a guarded pointer. setShared
 * installs or replaces it. Each other call forwards through with, which hands the service to a
 * lambda, so no caller needs to hold the service itself.
 */
#include "Quorvane/diagnostics/Analytics.h"

#include "Quorvane/diagnostics/AnalyticsService.h"

#include "platform/GuardedPointer.h"

namespace quorvane {

namespace {
// Calls run outside any lock; removing the service waits for the calls already in it.
platform::GuardedPointer<AnalyticsService> g_shared;
} // namespace

void Analytics::setShared(AnalyticsService *service)
{
    // Replacing or clearing the service goes through the guard.
    g_shared.reset(service);
}

AnalyticsService *Analytics::shared()
{
    // The raw pointer is not covered by the guard once returned.
    return g_shared.get();
}

void Analytics::setup()
{
    g_shared.with([&](AnalyticsService &service) { service.setup(); });
}

void Analytics::track(const QString &event, const QVariantMap &properties)
{
    g_shared.with([&](AnalyticsService &service) { service.track(event, properties); });
}

void Analytics::identify(const QString &accountID, const std::optional<QString> &anonDistinctId)
{
    g_shared.with([&](AnalyticsService &service) { service.identify(accountID, anonDistinctId); });
}

void Analytics::configureAuthContext(
    const std::optional<QString> &trelvoAccountID, const std::optional<QString> &appSessionToken)
{
    g_shared.with([&](AnalyticsService &service) { service.configureAuthContext(trelvoAccountID, appSessionToken); });
}

void Analytics::setOptedOut(bool optedOut)
{
    g_shared.with([&](AnalyticsService &service) { service.setOptedOut(optedOut); });
}

bool Analytics::isOptedOut()
{
    // Starts false, and stays false if the lambda does not run.
    bool optedOut = false;
    g_shared.with([&](AnalyticsService &service) { optedOut = service.isOptedOut(); });
    return optedOut;
}

void Analytics::emitAppFirstOpenedIfNeeded()
{
    g_shared.with([&](AnalyticsService &service) { service.emitAppFirstOpenedIfNeeded(); });
}

} // namespace quorvane

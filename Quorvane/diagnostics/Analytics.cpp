#include "Quorvane/diagnostics/Analytics.h"

#include "Quorvane/diagnostics/AnalyticsService.h"

#include <atomic>

namespace quorvane
{

namespace
{
std::atomic<AnalyticsService *> g_shared { nullptr };
}

void Analytics::setShared(AnalyticsService *service)
{
    g_shared.store(service);
}

AnalyticsService *Analytics::shared()
{
    return g_shared.load();
}

void Analytics::setup()
{
    if (auto *service = shared())
        service->setup();
}

void Analytics::track(const QString &event, const QVariantMap &properties)
{
    if (auto *service = shared())
        service->track(event, properties);
}

void Analytics::identify(const QString &accountID, const std::optional<QString> &anonDistinctId)
{
    if (auto *service = shared())
        service->identify(accountID, anonDistinctId);
}

void Analytics::configureAuthContext(
    const std::optional<QString> &trelvoAccountID, const std::optional<QString> &appSessionToken)
{
    if (auto *service = shared())
        service->configureAuthContext(trelvoAccountID, appSessionToken);
}

void Analytics::setOptedOut(bool optedOut)
{
    if (auto *service = shared())
        service->setOptedOut(optedOut);
}

bool Analytics::isOptedOut()
{
    auto *service = shared();
    return service && service->isOptedOut();
}

void Analytics::emitAppFirstOpenedIfNeeded()
{
    if (auto *service = shared())
        service->emitAppFirstOpenedIfNeeded();
}

} // namespace quorvane

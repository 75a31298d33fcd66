/*
 * Fills in defaults where a hook or service is absent: events go to the product analytics, a
 * missing reachability service counts as online, and an empty locale hook gives QLocale().
 */
#include "Quorvane/onboarding/OnboardingServices.h"

#include "Quorvane/diagnostics/Analytics.h"
#include "Quorvane/dictation/NetworkReachabilityService.h"
#include "platform/ServiceEndpoints.h"

namespace quorvane {

void OnboardingServices::trackEvent(const QString &event, const QVariantMap &properties) const
{
    if (track)
        track(event, properties);
    else
        Analytics::track(event, properties);
}

bool OnboardingServices::isOnline() const
{
    return !reachability || reachability->isOnline();
}

QLocale OnboardingServices::currentLocale() const
{
    return locale ? locale() : QLocale();
}

QUrl OnboardingServices::page(const QString &path) const
{
    // The path is joined onto the configured web site by the platform helper.
    return platform::joinUrl(website, path);
}

} // namespace quorvane

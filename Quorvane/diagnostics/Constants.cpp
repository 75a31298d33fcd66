/*
 * Looks up the version and build strings in a bundle's key-value info, using Latin-1 key names;
 * the overload without arguments reads the application's own bundle from AppServices.
 */
#include "Quorvane/diagnostics/Constants.h"

#include "Quorvane/diagnostics/AppServices.h"
#include "platform/BundleInfo.h"

namespace quorvane::Constants::Identity {

QString appVersion()
{
    return appVersion(AppServices::bundle());
}

QString appVersion(const platform::BundleInfo &bundle)
{
    return bundle.value(QString::fromLatin1(platform::BundleKeys::ShortVersion)).value_or(QStringLiteral("0"));
}

QString buildNumber(const platform::BundleInfo &bundle)
{
    return bundle.value(QString::fromLatin1(platform::BundleKeys::BuildVersion)).value_or(QStringLiteral("0"));
}

} // namespace quorvane::Constants::Identity

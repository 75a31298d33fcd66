/*
 * Fills in a missing install id from TrelvoInstallMetrics for the app slug, returning a copy and
 * leaving this record unchanged.
 */
#include "TrelvoAccount/client/TrelvoConfig.h"

#include "TrelvoAccount/client/TrelvoInstallMetrics.h"

namespace trelvo {

TrelvoConfig TrelvoConfig::withAutoInstallID() const
{
    if (installID)
        return *this;
    TrelvoConfig copy = *this;
    copy.installID = TrelvoInstallMetrics(appSlug).installID();
    return copy;
}

} // namespace trelvo

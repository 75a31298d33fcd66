/*
 * Implements the two helpers of the service bundle: building web-site page URLs and testing for a
 * session.
 */
#include "Quorvane/settings/SettingsServices.h"

#include "Quorvane/account/AccountSessionService.h"
#include "platform/ServiceEndpoints.h"

namespace quorvane {

QUrl SettingsServices::page(const QString &path) const
{
    // Splits at the first '#': "/privacy#error-reports" joins "/privacy" to the site and sets the
    // fragment "error-reports".
    const qsizetype hash = path.indexOf(QLatin1Char('#'));
    QUrl url = platform::joinUrl(website, hash < 0 ? path : path.left(hash));
    if (hash >= 0)
        url.setFragment(path.mid(hash + 1));
    return url;
}

bool SettingsServices::hasSession() const
{
    // A set override wins; otherwise a missing session service, bridge or current session each
    // count as signed out.
    if (isSignedIn)
        return isSignedIn();
    return session && session->bridge() && session->bridge()->currentSession().has_value();
}

} // namespace quorvane

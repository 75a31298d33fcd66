/*
 * Fails every sign-in request at once with the class's unavailable error; without a completion the
 * request is dropped silently.
 */
#include "platform/linux/UnavailableAppleIdAuthorization.h"

namespace quorvane::platform {

void UnavailableAppleIdAuthorization::perform(QWindow *, const QList<Scope> &, Completion completion)
{
    if (completion)
        completion(Error {
            errorDomain, unavailableCode, QStringLiteral("Sign in with Apple is not available on this system.") });
}

} // namespace quorvane::platform

/*
 * Adapts AccountSessionService into the plain function objects other services take: a header
 * provider, the two renewal calls, a token reader, and a connection that refetches dictation
 * history for each newly signed-in account.
 */
#include "Quorvane/account/AccountWiring.h"

#include "Quorvane/account/AccountSessionService.h"
#include "Quorvane/history/DictationSyncService.h"

namespace quorvane::AccountWiring {

AuthorizationHeadersProvider authorizationHeaders(const AccountSessionService &service)
{
    // Every functor here captures the service by reference, so it must not outlive the service.
    return [&service]() { return service.authorizationHeaders(); };
}

SessionRenewal sessionRenewal(AccountSessionService &service)
{
    return SessionRenewal {
        [&service]() { return service.refreshSessionIfExpiring(); },
        [&service]() { return service.recoverRejectedSession(); },
    };
}

std::function<std::optional<QString>()> sessionToken(const AccountSessionService &service)
{
    return [&service]() -> std::optional<QString> {
        const TrelvoAccountBridge *bridge = service.bridge();
        if (!bridge)
            return std::nullopt;
        // Read from the bridge's session at call time; a missing bridge or session gives nullopt.
        const auto session = bridge->currentSession();
        if (!session)
            return std::nullopt;
        return session->tas;
    };
}

void fetchHistoryOnSignIn(AccountSessionService &service, DictationSyncService &sync)
{
    QObject::connect(&service, &AccountSessionService::accountSignedIn, &sync, [&sync]() { (void)sync.fetchAll(); });
}

} // namespace quorvane::AccountWiring

/*
 * Turns an AccountSessionService into the callbacks the cloud clients take. Each provider captures
 * the service by reference and reads it only when called, so the service must outlive every
 * provider handed out here.
 */
#include "Quorvane/shell/AccountWiring.h"

#include "Quorvane/account/AccountSessionService.h"
#include "Quorvane/history/DictationSyncService.h"

namespace quorvane::AccountWiring {

AuthorizationHeadersProvider authorizationHeaders(const AccountSessionService &service)
{
    // The lambda keeps a reference to the service, not a copy of the headers, so each call sees
    // the session as it is then.
    return [&service]() { return service.authorizationHeaders(); };
}

SessionRenewal sessionRenewal(AccountSessionService &service)
{
    // Two callbacks in this order: the refresh ahead of expiry, then the recovery after a rejected
    // session.
    return SessionRenewal {
        [&service]() { return service.refreshSessionIfExpiring(); },
        [&service]() { return service.recoverRejectedSession(); },
    };
}

namespace {

// A field of the session `service`'s bridge reads now; none while signed out.
template <typename Field>
std::function<std::optional<QString>()> sessionField(const AccountSessionService &service, Field field)
{
    return [&service, field]() -> std::optional<QString> {
        // The bridge and its session are looked up on every call; if either is missing the result
        // is nullopt, never a value left from an earlier session.
        const TrelvoAccountBridge *bridge = service.bridge();
        if (!bridge)
            return std::nullopt;
        const auto session = bridge->currentSession();
        if (!session)
            return std::nullopt;
        // Pointer to member: reads the chosen QString field of the session, tas for sessionToken
        // and accountID for sessionAccount.
        return (*session).*field;
    };
}

} // namespace

std::function<std::optional<QString>()> sessionToken(const AccountSessionService &service)
{
    return sessionField(service, &TrelvoAccountBridge::Session::tas);
}

std::function<std::optional<QString>()> sessionAccount(const AccountSessionService &service)
{
    return sessionField(service, &TrelvoAccountBridge::Session::accountID);
}

void fetchHistoryOnSignIn(AccountSessionService &service, DictationSyncService &sync)
{
    // The connection's context is `sync`, so it is dropped when `sync` is destroyed; the result of
    // fetchAll is discarded.
    QObject::connect(&service, &AccountSessionService::accountSignedIn, &sync, [&sync]() { (void)sync.fetchAll(); });
}

} // namespace quorvane::AccountWiring

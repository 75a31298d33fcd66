#pragma once

#include "Quorvane/diagnostics/AuthorizationHeaders.h"
#include "Quorvane/diagnostics/SessionRenewal.h"

#include <QString>

#include <functional>
#include <optional>

namespace quorvane {

class AccountSessionService;
class DictationSyncService;

/// How the cloud clients get the signed-in session. Each provider reads the session at the
/// moment of the request, so a rotated token is used at once and a sign-out stops every request.
namespace AccountWiring {

/// The session headers of `service` (empty while signed out), for the transcription and sync clients.
[[nodiscard]] AuthorizationHeadersProvider authorizationHeaders(const AccountSessionService &service);

/// The refresh ahead of expiry and the recovery after a 401 of `service`, for every cloud client.
[[nodiscard]] SessionRenewal sessionRenewal(AccountSessionService &service);

/// The session token of `service`'s bridge (none while signed out), the bearer of diagnostic reports.
[[nodiscard]] std::function<std::optional<QString>()> sessionToken(const AccountSessionService &service);
/// The account id of the same session (none while signed out), which a report stays with.
[[nodiscard]] std::function<std::optional<QString>()> sessionAccount(const AccountSessionService &service);

/// Fetches the synchronised history each time an account becomes signed in (the launch-time
/// restore publishing it, or a sign-in), so the first fetch never runs before a session exists.
void fetchHistoryOnSignIn(AccountSessionService &service, DictationSyncService &sync);

} // namespace AccountWiring

} // namespace quorvane

#pragma once

#include "TrelvoAccount/client/TrelvoError.h"
#include "TrelvoAccount/signin/PendingResult.h"
#include "TrelvoAccount/signin/SignInWithAppleDriver.h"
#include "platform/AppleIdAuthorization.h"

#include <optional>

namespace trelvo {

/// Receives the Apple ID sheet's outcome and hands it to the waiting attempt once; later
/// outcomes find nothing waiting and change nothing.
class SIWADelegate
{
public:
    using Continuation = PendingResult<SignInWithAppleDriver::AppleAuthorization>;

    /// Stores the attempt to resume.
    void await(Continuation continuation) { m_continuation = std::move(continuation); }
    [[nodiscard]] bool isWaiting() const { return m_continuation.has_value(); }

    void didComplete(const quorvane::platform::AppleIdAuthorization::Outcome &outcome);
    void didCompleteWithAuthorization(const quorvane::platform::AppleIdAuthorization::Credential &credential);
    void didCompleteWithOtherCredential();
    void didCompleteWithError(const quorvane::platform::AppleIdAuthorization::Error &error);

private:
    void finish(
        const std::optional<SignInWithAppleDriver::AppleAuthorization> &value, const std::optional<TrelvoError> &error);

    std::optional<Continuation> m_continuation;
};

} // namespace trelvo

/*
 * Runs one Apple ID sheet and waits for its outcome. A fresh SIWADelegate holds a PendingResult,
 * the sheet's completion hands the outcome to that delegate, and the coroutine returns the
 * resolved authorisation or rethrows the rejection.
 */
#include "TrelvoAccount/signin/SignInWithAppleDriver.h"

#include "TrelvoAccount/signin/SIWADelegate.h"

#include <memory>

namespace trelvo {

SignInWithAppleDriver::SignInWithAppleDriver(TrelvoConfig config, quorvane::platform::AppleIdAuthorization &sheet)
    : m_config(std::move(config))
    , m_sheet(sheet)
{ }

QCoro::Task<SignInWithAppleDriver::AppleAuthorization> SignInWithAppleDriver::authorize(QWindow *window)
{
    using Sheet = quorvane::platform::AppleIdAuthorization;
    // The completion keeps the delegate alive until the sheet has reported.
    auto delegate = std::make_shared<SIWADelegate>();
    SIWADelegate::Continuation continuation;
    // Copies of a PendingResult share their state. Stored before `perform`, the delegate's copy
    // settles the one waited on here, even when the sheet reports inside `perform`; `wait` then
    // returns at once.
    delegate->await(continuation);
    m_sheet.perform(window, { Sheet::Scope::fullName, Sheet::Scope::email },
        [delegate](const Sheet::Outcome &outcome) { delegate->didComplete(outcome); });
    co_return co_await continuation.wait();
}

} // namespace trelvo

#pragma once

#include <QCoro/QCoroTask>

#include <functional>

namespace quorvane {

/// How a cloud client keeps the signed-in session usable; each member reaches the account
/// library's one refresher. Empty members do nothing (no refresh, no recovery).
struct SessionRenewal {
    /// Refreshes the session when it expires within 48 hours. True when a new session is in
    /// use afterwards; never fails.
    std::function<QCoro::Task<bool>()> refreshIfExpiring;
    /// After a 401: the account's recovery of a rejected session, shared by the requests refused
    /// meanwhile. True while a usable session remains, false once the app is signed out.
    std::function<QCoro::Task<bool>()> recoverRejected;
};

} // namespace quorvane

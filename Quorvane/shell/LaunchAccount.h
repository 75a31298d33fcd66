#pragma once

#include <QCoro/QCoroTask>
#include <QUrl>

class QWidget;

namespace quorvane {

/// What launch routing and the sign-in redirect need of the account integration. Main thread only.
class LaunchAccount
{
public:
    virtual ~LaunchAccount() = default;

    /// The application's account bridge exists.
    [[nodiscard]] virtual bool hasBridge() const = 0;
    /// The restored session's account identifier has been published.
    [[nodiscard]] virtual bool hasAccountID() const = 0;
    /// Restores the stored session with a forced refresh: true when an account came back; no
    /// session and every failure are false.
    virtual QCoro::Task<bool> restoreSignedIn() = 0;
    /// Hands a sign-in redirect to the browser sign-in waiting for it; true when it was taken.
    virtual bool resume(const QUrl &url) = 0;
    /// Brings the application and `window` (or another suitable window) to the front.
    virtual void activateForAuthReturn(QWidget *window) = 0;
};

} // namespace quorvane

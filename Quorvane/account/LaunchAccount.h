#pragma once

#include <QCoro/QCoroTask>
#include <QString>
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
    /// The launch-time restore has ended without an account, so no identifier will be published.
    [[nodiscard]] virtual bool restoreFoundNoAccount() const = 0;
    /// Restores the stored session with a forced refresh: true when an account came back or a
    /// sign-in that ended the restore put one in use; no session and every failure are false.
    virtual QCoro::Task<bool> restoreSignedIn() = 0;
    /// Hands a sign-in redirect to the browser sign-in waiting for it; true when it was taken.
    virtual bool resume(const QUrl &url) = 0;
    /// Brings the application and `window` (or another suitable window) to the front.
    /// `activationToken` is the desktop's token handed over with the redirect (empty when none);
    /// a compositor honours a token once, so it is never kept for a later raise.
    virtual void activateForAuthReturn(QWidget *window, const QString &activationToken) = 0;
};

} // namespace quorvane

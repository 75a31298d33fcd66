#pragma once

#include "Quorvane/account/LaunchAccount.h"

#include <QPointer>

namespace quorvane {

class AccountSessionService;
class TrelvoAccountBridge;

/// The launch sequence's view of the account: whether the bridge exists, the account id the
/// session service publishes, the manager's restore for routing, and the browser sign-in's
/// redirect. Main thread only.
class AccountLaunchAccess final : public LaunchAccount
{
public:
    /// `bridge` may be null (no account integration); both must outlive this object's calls.
    AccountLaunchAccess(const AccountSessionService &service, TrelvoAccountBridge *bridge);

    [[nodiscard]] bool hasBridge() const override { return !m_bridge.isNull(); }
    [[nodiscard]] bool hasAccountID() const override;
    [[nodiscard]] bool restoreFoundNoAccount() const override;
    /// The manager's restore with the online check; it joins a restore still running (the one
    /// the session service started). Also true when the restore came back empty because a
    /// sign-in ended it (the signed-in account is in use). Any other failure is false.
    QCoro::Task<bool> restoreSignedIn() override;
    bool resume(const QUrl &url) override;
    /// Brings `window` (or the focused, main or first visible window) forward, with the
    /// desktop's activation token when the redirect came with one.
    void activateForAuthReturn(QWidget *window, const QString &activationToken) override;

private:
    const AccountSessionService &m_service;
    QPointer<TrelvoAccountBridge> m_bridge;
};

} // namespace quorvane

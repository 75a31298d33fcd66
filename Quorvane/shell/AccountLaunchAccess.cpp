#include "Quorvane/shell/AccountLaunchAccess.h"

#include "Quorvane/account/AccountSessionService.h"
#include "Quorvane/account/TrelvoAccountBridge.h"

#include <QWidget>

namespace quorvane {

AccountLaunchAccess::AccountLaunchAccess(const AccountSessionService &service, TrelvoAccountBridge *bridge)
    : m_service(service)
    , m_bridge(bridge)
{ }

bool AccountLaunchAccess::hasAccountID() const
{
    return m_service.trelvoAccountID().has_value();
}

bool AccountLaunchAccess::restoreFoundNoAccount() const
{
    return m_service.restoreFoundNoAccount();
}

QCoro::Task<bool> AccountLaunchAccess::restoreSignedIn()
{
    QPointer<TrelvoAccountBridge> bridge = m_bridge;
    if (!bridge)
        co_return false;
    bool restored = false;
    try {
        // The manager directly, not the bridge: this second look must not raise the
        // session-restored notice again.
        restored = (co_await bridge->manager().restore(true)).has_value();
    } catch (...) {
        restored = false;
    }
    // A sign-in that completed while the restore ran ends it empty-handed: the account the
    // sign-in published is the one the launch routes for.
    co_return restored || (bridge && bridge->manager().signedInAccount());
}

bool AccountLaunchAccess::resume(const QUrl &url)
{
    return m_bridge && m_bridge->manager().resume(url);
}

void AccountLaunchAccess::activateForAuthReturn(QWidget *window, const QString &activationToken)
{
    if (!m_bridge)
        return;
    QWindow *handle = window ? window->window()->windowHandle() : nullptr;
    m_bridge->manager().activateForAuthReturn(handle, activationToken);
}

} // namespace quorvane

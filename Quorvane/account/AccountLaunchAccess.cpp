/*
 * Gives launch-time code a narrow view of the account state. It reads the signed-in id and the
 * restore outcome from the session service, and forwards a second restore, URL resumption and
 * window activation to the bridge's manager. The bridge may be null or may be gone, and each
 * bridge-backed call then returns false or does nothing.
 */
#include "Quorvane/account/AccountLaunchAccess.h"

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
    try {
        // The manager directly, not the bridge: this second look must not raise the
        // session-restored notice again.
        co_return (co_await bridge->manager().restore(true)).has_value();
    } catch (...) {
        // Any failure of the second restore counts as not signed in, so callers of this task never
        // see an exception.
        co_return false;
    }
}

bool AccountLaunchAccess::resume(const QUrl &url)
{
    return m_bridge && m_bridge->manager().resume(url);
}

void AccountLaunchAccess::activateForAuthReturn(QWidget *window, const QString &activationToken)
{
    if (!m_bridge)
        return;
    // The widget's top-level window supplies the native handle; a null widget passes nullptr on to
    // the manager as it is.
    QWindow *handle = window ? window->window()->windowHandle() : nullptr;
    m_bridge->manager().activateForAuthReturn(handle, activationToken);
}

} // namespace quorvane

/*
 * Keeps the login-item state in step with the system. refresh reads the running bundle path and
 * the login item's status into observable flags, and each setter emits only on a real change. The
 * user's intent is loaded from the defaults at construction and saved by setEnabled, which also
 * registers or unregisters the item and reports the outcome to analytics. reconcileOnLaunch uses
 * that stored intent to register again when the system shows the item neither enabled nor awaiting
 * approval.
 */
#include "Quorvane/dictation/LaunchAtLoginService.h"

#include "Quorvane/diagnostics/Log.h"
#include "platform/Defaults.h"

namespace quorvane {

namespace {

const QString category = QStringLiteral("launch_at_login");

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

ErrorInfo loginItemError(const QString &description)
{
    return ErrorInfo { QStringLiteral("LoginItemError"), description };
}

} // namespace

LaunchAtLoginService::LaunchAtLoginService(
    platform::LoginItem &loginItem, platform::Defaults &defaults, std::function<QString()> bundlePath, QObject *parent)
    : QObject(parent)
    , m_loginItem(loginItem)
    , m_defaults(defaults)
    , m_bundlePath(std::move(bundlePath))
    , m_userIntendsEnabled(defaults.boolValue(userDefaultsKey, false))
{
    refresh();
}

QString LaunchAtLoginService::statusText(platform::LoginItem::Status status)
{
    using S = platform::LoginItem::Status;
    switch (status) {
    case S::notRegistered:
        return QStringLiteral("not_registered");
    case S::enabled:
        return QStringLiteral("enabled");
    case S::requiresApproval:
        return QStringLiteral("requires_approval");
    case S::notFound:
        return QStringLiteral("not_found");
    }
    // Reached only for a status value outside the named cases, because the switch returns for each
    // of them.
    return QStringLiteral("unknown");
}

bool LaunchAtLoginService::refresh()
{
    // Translocation is detected by the substring "AppTranslocation" anywhere in the path,
    // case-sensitively; a path containing "apptranslocation" does not set the flag.
    setIsRunningFromTranslocation(m_bundlePath().contains(QStringLiteral("AppTranslocation"), Qt::CaseSensitive));
    const auto status = m_loginItem.status();
    setIsEnabled(status == platform::LoginItem::Status::enabled);
    setRequiresApproval(status == platform::LoginItem::Status::requiresApproval);
    return m_isEnabled;
}

void LaunchAtLoginService::reconcileOnLaunch()
{
    // Captured before refresh(), so the translocation seen at the previous refresh (at the least,
    // the constructor's) decides whether to skip.
    const bool wasTranslocated = m_isRunningFromTranslocation;
    refresh();
    // Registration is tried only when the user wants it, the app was not translocated, and the
    // system shows the item neither enabled nor awaiting approval. For example, intent true with
    // status notRegistered leads to a register call.
    if (wasTranslocated || !m_userIntendsEnabled || m_isEnabled || m_requiresApproval)
        return;
    const auto result = m_loginItem.registerItem();
    if (!result.ok) {
        Log::warn(category,
            QStringLiteral("reconcileOnLaunch: SMAppService.register failed (requiresApproval=")
                + boolText(m_requiresApproval) + QStringLiteral(")"),
            loginItemError(result.errorDescription));
    }
    // Reads the state again after the attempt, so isEnabled and requiresApproval match what the
    // system now reports, whether the attempt succeeded or not.
    refresh();
}

bool LaunchAtLoginService::setEnabled(bool enabled, const QString &source)
{
    // From a translocated copy nothing is stored or registered; the call only reads the state
    // again and returns the current isEnabled.
    if (m_isRunningFromTranslocation)
        return refresh();

    setUserIntendsEnabled(enabled);
    // The intent is saved before the system call, so it is kept even when register or unregister
    // fails, and the next launch's reconcile can try again.
    m_defaults.setValue(userDefaultsKey, enabled);

    const auto result = enabled ? m_loginItem.registerItem() : m_loginItem.unregisterItem();
    if (!result.ok) {
        Log::warn(category,
            QStringLiteral("setEnabled(") + boolText(enabled)
                + QStringLiteral("): SMAppService register/unregister failed (source=") + source + QStringLiteral(")"),
            loginItemError(result.errorDescription));
    }
    refresh();
    // The event pairs the requested value with the status read after the attempt; a failed
    // register reports enabled=true together with system_status "not_registered".
    m_track(QStringLiteral("launch_at_login_changed"),
        { { QStringLiteral("enabled"), enabled }, { QStringLiteral("source"), source },
            { QStringLiteral("system_status"), statusText(m_loginItem.status()) },
            { QStringLiteral("requires_approval"), m_requiresApproval } });
    return m_isEnabled;
}

void LaunchAtLoginService::setIsEnabled(bool value)
{
    // Each setter below emits only on an actual change, so repeated refreshes stay silent.
    if (value == m_isEnabled)
        return;
    m_isEnabled = value;
    Q_EMIT isEnabledChanged(value);
}

void LaunchAtLoginService::setRequiresApproval(bool value)
{
    if (value == m_requiresApproval)
        return;
    m_requiresApproval = value;
    Q_EMIT requiresApprovalChanged(value);
}

void LaunchAtLoginService::setIsRunningFromTranslocation(bool value)
{
    if (value == m_isRunningFromTranslocation)
        return;
    m_isRunningFromTranslocation = value;
    Q_EMIT isRunningFromTranslocationChanged(value);
}

void LaunchAtLoginService::setUserIntendsEnabled(bool value)
{
    if (value == m_userIntendsEnabled)
        return;
    m_userIntendsEnabled = value;
    Q_EMIT userIntendsEnabledChanged(value);
}

} // namespace quorvane

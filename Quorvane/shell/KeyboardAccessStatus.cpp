#include "Quorvane/shell/KeyboardAccessStatus.h"

#include "Quorvane/diagnostics/Log.h"
#include "Quorvane/dictation/PermissionsService.h"
#include "Quorvane/onboarding/OnboardingPermissionsView.h"

namespace quorvane {

using Status = PermissionsService::Status;

KeyboardAccessStatus::KeyboardAccessStatus(
    PermissionsService *permissions, std::function<std::optional<QString>()> accessGroup, QObject *parent)
    : QObject(parent)
    , m_permissions(permissions)
    , m_accessGroup(std::move(accessGroup))
    , m_readable(isReadable())
{
    if (permissions)
        connect(permissions, &PermissionsService::inputMonitoringChanged, this, &KeyboardAccessStatus::follow);
}

bool KeyboardAccessStatus::isReadable() const
{
    return !m_permissions || m_permissions->inputMonitoring() == Status::granted;
}

bool KeyboardAccessStatus::replaces(const DictationOrchestrator::State &state) const
{
    return !isReadable()
        && (std::holds_alternative<DictationOrchestrator::Idle>(state)
            || std::holds_alternative<DictationOrchestrator::Failed>(state));
}

std::optional<QString> KeyboardAccessStatus::command() const
{
    if (isReadable() || m_permissions->inputMonitoring() != Status::denied || !m_accessGroup)
        return std::nullopt;
    const std::optional<QString> group = m_accessGroup();
    return group ? OnboardingPermissionsView::joinGroupCommand(*group) : std::nullopt;
}

QString KeyboardAccessStatus::remedy() const
{
    if (isReadable())
        return {};
    if (m_permissions->inputMonitoring() == Status::notDetermined) {
        return QStringLiteral("No keyboard was found under /dev/input, so Quorvane can\u2019t see the dictation "
                              "key. A keyboard you connect is used at once.");
    }
    const QString cannotRead
        = QStringLiteral("Quorvane can\u2019t read the keyboards, so it can\u2019t see the dictation key. ");
    const std::optional<QString> group = m_accessGroup ? m_accessGroup() : std::nullopt;
    if (group && OnboardingPermissionsView::joinGroupCommand(*group)) {
        return cannotRead
            + QStringLiteral("Add your user to the \u201c%1\u201d group with this command in a terminal, then log "
                             "out and back in (the group applies from your next login):")
                  .arg(*group);
    }
    return cannotRead
        + QStringLiteral("Give your user read access to the keyboards under /dev/input (on most systems by "
                         "joining the \u201cinput\u201d group), then log in again.");
}

void KeyboardAccessStatus::refresh()
{
    if (m_permissions)
        m_permissions->refresh();
    follow();
}

void KeyboardAccessStatus::follow()
{
    const bool readable = isReadable();
    if (readable == m_readable)
        return;
    m_readable = readable;
    // The launch logs the state it starts with; this logs what changes afterwards.
    if (readable)
        Log::info(QStringLiteral("capture"), QStringLiteral("keyboard access: the dictation key can be read again"));
    else
        Log::warn(QStringLiteral("capture"),
            QStringLiteral("keyboard access: the dictation key can't be read (%1)")
                .arg(PermissionsService::statusName(m_permissions->inputMonitoring())));
    Q_EMIT changed();
}

} // namespace quorvane

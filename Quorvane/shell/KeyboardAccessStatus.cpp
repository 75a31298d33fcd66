/*
 * Works out whether the dictation key can work from three inputs: the permissions service's
 * keyboard access, the chosen key, and the keys the attached keyboards send. The constructor
 * stores the current readability and key reporting, then listens for changes to each input. On
 * every change, follow reads both values afresh, logs what changed and emits changed only when one
 * of them differs. The sentences, labels, remedy and command are worked out anew on each call
 * rather than from the stored flags.
 */
#include "Quorvane/shell/KeyboardAccessStatus.h"

#include "Quorvane/diagnostics/Log.h"
#include "Quorvane/dictation/HotkeyPreference.h"
#include "Quorvane/dictation/PermissionsService.h"
#include "Quorvane/settings/views/HotkeyPicker.h"
#include "platform/KeyboardKeys.h"

namespace quorvane {

using Status = PermissionsService::Status;

// The two flags are set by calls that read m_permissions, m_preference and m_keyboardKeys; those
// members are declared first, so they are already set when the calls run.
KeyboardAccessStatus::KeyboardAccessStatus(Dependencies deps, QObject *parent)
    : QObject(parent)
    , m_permissions(deps.permissions)
    , m_accessGroup(std::move(deps.accessGroup))
    , m_preference(deps.hotkeyPreference)
    , m_keyboardKeys(deps.keyboardKeys)
    , m_readable(isReadable())
    , m_reported(isKeyReported())
{
    if (m_permissions)
        connect(m_permissions, &PermissionsService::inputMonitoringChanged, this, &KeyboardAccessStatus::follow);
    if (m_preference)
        connect(m_preference, &HotkeyPreference::choiceChanged, this, &KeyboardAccessStatus::follow);
    if (m_keyboardKeys) {
        // A keyboard plugged in may also be the first one that can be read.
        connect(m_keyboardKeys, &platform::KeyboardKeys::keyboardsChanged, this, &KeyboardAccessStatus::refresh);
    }
}

bool KeyboardAccessStatus::isReadable() const
{
    // A null pointer (none given, or the service since destroyed, which the QPointer clears)
    // counts as readable. Otherwise only granted counts, so notDetermined and denied both make the
    // keyboard unreadable.
    return !m_permissions || m_permissions->inputMonitoring() == Status::granted;
}

bool KeyboardAccessStatus::isKeyReported() const
{
    return HotkeyPicker::isReported(m_keyboardKeys, choice());
}

HotkeyChoice KeyboardAccessStatus::choice() const
{
    return m_preference ? m_preference->choice() : HotkeyChoice::globeFn;
}

std::optional<QString> KeyboardAccessStatus::statusSentence(const DictationOrchestrator::State &state) const
{
    const bool idle = std::holds_alternative<DictationOrchestrator::Idle>(state);
    // An unreadable keyboard is checked first, so it wins over an unreported key when both hold.
    // In any other state, such as a running dictation, the orchestrator's own sentence stands.
    if (!isReadable() && (idle || std::holds_alternative<DictationOrchestrator::Failed>(state)))
        return unreadableSentence;
    // An unreported key arms like any other and fails nothing: it only never starts a dictation.
    if (idle && !isKeyReported())
        return keyNotReportedSentence(choice());
    return std::nullopt;
}

std::optional<QString> KeyboardAccessStatus::trayLabel(const DictationOrchestrator::State &state) const
{
    const std::optional<QString> sentence = statusSentence(state);
    // The text is compared to spot the unreadable case, which gets the longer tray text with the
    // app name; the unreported-key sentence passes through unchanged.
    if (sentence == unreadableSentence)
        return unreadableTrayLabel;
    return sentence;
}

QString KeyboardAccessStatus::keyNotReportedSentence(HotkeyChoice choice)
{
    return QStringLiteral("No keyboard here reports the %1 key. Choose another key in Settings \u203a General.")
        .arg(keyLabel(choice));
}

std::optional<QString> KeyboardAccessStatus::command() const
{
    // When isReadable is false, m_permissions is non-null, so the dereference after it in the
    // short-circuit is reached only with a service. A command is offered only for a denied access
    // and only when a group lookup was given.
    if (isReadable() || m_permissions->inputMonitoring() != Status::denied || !m_accessGroup)
        return std::nullopt;
    const std::optional<QString> group = m_accessGroup();
    // A lookup that finds no group gives no command.
    return group ? DictationKeyWords::joinGroupCommand(*group) : std::nullopt;
}

QString KeyboardAccessStatus::remedy() const
{
    return remedy(DictationKeyWords::CommandPlace::apart);
}

QString KeyboardAccessStatus::remedySentence() const
{
    return remedy(DictationKeyWords::CommandPlace::inSentence);
}

QString KeyboardAccessStatus::remedy(DictationKeyWords::CommandPlace place) const
{
    if (isReadable())
        return {};
    // m_permissions is non-null past the readable check. The flag tells keyboardRemedy whether the
    // access has been decided (anything but notDetermined).
    const std::optional<QString> group = m_accessGroup ? m_accessGroup() : std::nullopt;
    return DictationKeyWords::keyboardRemedy(m_permissions->inputMonitoring() != Status::notDetermined, group, place);
}

void KeyboardAccessStatus::refresh()
{
    // The service's re-read may itself signal and run follow. The call below also catches keyboard
    // changes alone, since isKeyReported reads the keys live.
    if (m_permissions)
        m_permissions->refresh();
    follow();
}

void KeyboardAccessStatus::follow()
{
    const bool readable = isReadable();
    const bool reported = isKeyReported();
    // Signals that change neither value, such as a choice of another key with the same reporting,
    // emit nothing.
    if (readable == m_readable && reported == m_reported)
        return;
    // The launch logs the state it starts with; this logs what changes afterwards.
    if (readable != m_readable) {
        if (readable)
            Log::info(
                QStringLiteral("capture"), QStringLiteral("keyboard access: the dictation key can be read again"));
        else
            Log::warn(QStringLiteral("capture"),
                QStringLiteral("keyboard access: the dictation key can't be read (%1)")
                    .arg(PermissionsService::statusName(m_permissions->inputMonitoring())));
    }
    if (reported != m_reported) {
        Log::info(QStringLiteral("capture"),
            reported ? QStringLiteral("keyboard keys: an attached keyboard reports the dictation key (%1)")
                           .arg(rawValue(choice()))
                     : QStringLiteral("keyboard keys: no attached keyboard reports the dictation key (%1)")
                           .arg(rawValue(choice())));
    }
    // The stored flags are updated only after logging, because the checks above compare against
    // the old values.
    m_readable = readable;
    m_reported = reported;
    Q_EMIT changed();
}

} // namespace quorvane

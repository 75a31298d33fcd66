#pragma once

#include "Quorvane/dictation/HotkeyChoice.h"

#include <QString>

#include <optional>

namespace quorvane {

/// The words several windows say about the dictation key: what gives Quorvane the keyboards, and
/// what a restart will turn on. Made in one place, so that the recording panel, the status window,
/// onboarding and the start alert never disagree, and so that none of them promises a key that no
/// attached keyboard reports ("reported" below: an attached keyboard sends the chosen key).
namespace DictationKeyWords {

/// The title of the alert that offers a restart, and of the banner that does while no keyboard
/// reports the chosen key.
inline const QString restartTitle = QStringLiteral("Restart to finish setup");

/// The key as a text names it: what the keyboard prints on it while a keyboard reports it, else
/// "your dictation key".
[[nodiscard]] QString keyName(HotkeyChoice choice, bool reported);

/// The heading of the banner that offers a restart once the keyboards can be read.
[[nodiscard]] QString restartHeading(bool reported);
/// Why the restart: "Quorvane needs to restart once before Fn can start dictation."
[[nodiscard]] QString restartReason(HotkeyChoice choice, bool reported);
/// The failed start's one line while only a restart is missing.
[[nodiscard]] QString restartToFinish(HotkeyChoice choice, bool reported);
/// What the keyboard access is for, under the onboarding's "Keyboard access".
[[nodiscard]] QString keyboardAccessDetail(HotkeyChoice choice, bool reported);

/// The practice step's prompt: "Press Fn and say anything."; while no keyboard reports the key,
/// what to do instead.
[[nodiscard]] QString practicePrompt(HotkeyChoice choice, bool reported);
/// The practice step's key badge, "Hold Fn"; none while no keyboard reports the key.
[[nodiscard]] std::optional<QString> practiceKeyBadge(HotkeyChoice choice, bool reported);
/// What the practice step waits for: "Waiting for you to press Fn…".
[[nodiscard]] QString practiceWaiting(HotkeyChoice choice, bool reported);

/// The command that adds the current user to `group`; none for a name a shell would read as more
/// than a plain word.
[[nodiscard]] std::optional<QString> joinGroupCommand(const QString &group);
/// How joining `group` gives the access, ending in a colon: the command is shown after it.
[[nodiscard]] QString joinGroupSteps(const QString &group);

/// Where the command goes in a remedy: shown after it, or inside its sentence.
enum class CommandPlace { apart, inSentence };

/// What is wrong with the keyboard access and what to do about it. `keyboardFound`: keyboards are
/// attached but cannot be read (else none was found). `group`: the group whose members may read
/// them, when joining it would grant the access.
[[nodiscard]] QString keyboardRemedy(bool keyboardFound, const std::optional<QString> &group, CommandPlace place);

} // namespace DictationKeyWords

} // namespace quorvane

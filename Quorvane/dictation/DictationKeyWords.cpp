/*
 * Builds the user-facing sentences about the dictation key and keyboard access. Each text function
 * takes whether an attached keyboard reports the chosen key; keyLabel(choice) is named only when
 * one does, and otherwise the wording promises nothing of that key. keyboardRemedy composes the
 * access advice from joinGroupCommand and joinGroupSteps. It offers a command only for a group
 * name that passes the plain-name check.
 */
#include "Quorvane/dictation/DictationKeyWords.h"

#include <QRegularExpression>

namespace quorvane::DictationKeyWords {

QString keyName(HotkeyChoice choice, bool reported)
{
    return reported ? keyLabel(choice) : QStringLiteral("your dictation key");
}

QString restartHeading(bool reported)
{
    // Below a warning that the key will not start a dictation, the heading promises nothing of it.
    return reported ? QStringLiteral("Restart to finish turning on your hotkey") : restartTitle;
}

QString restartReason(HotkeyChoice choice, bool reported)
{
    return QStringLiteral("Quorvane needs to restart once before %1 can start dictation.")
        .arg(keyName(choice, reported));
}

QString restartToFinish(HotkeyChoice choice, bool reported)
{
    if (!reported)
        return QStringLiteral("Restart Quorvane to finish setup.");
    return QStringLiteral("Restart Quorvane to finish turning on %1.").arg(keyLabel(choice));
}

QString keyboardAccessDetail(HotkeyChoice choice, bool reported)
{
    if (!reported)
        return QStringLiteral(
            "Quorvane needs read access to your keyboards under /dev/input to see the dictation key.");
    return QStringLiteral(
        "Lets your %1 key start dictation. Quorvane needs read access to your keyboards under /dev/input.")
        .arg(keyLabel(choice));
}

QString practicePrompt(HotkeyChoice choice, bool reported)
{
    if (!reported)
        return QStringLiteral("Choose a key your keyboard sends, then hold it and say anything.");
    return QStringLiteral("Press %1 and say anything.").arg(keyLabel(choice));
}

std::optional<QString> practiceKeyBadge(HotkeyChoice choice, bool reported)
{
    if (!reported)
        return std::nullopt;
    return QStringLiteral("Hold %1").arg(keyLabel(choice));
}

QString practiceWaiting(HotkeyChoice choice, bool reported)
{
    if (!reported)
        return QStringLiteral("Waiting for a key your keyboard sends\u2026");
    return QStringLiteral("Waiting for you to press %1\u2026").arg(keyLabel(choice));
}

std::optional<QString> joinGroupCommand(const QString &group)
{
    // A plain name starts with a lowercase letter or underscore and has at most 32 characters of
    // lowercase letters, digits, underscores and hyphens; "input" passes, while "Input" or a name
    // with a space or semicolon is refused.
    static const QRegularExpression plainName(QStringLiteral("^[a-z_][a-z0-9_-]{0,31}$"));
    if (!plainName.match(group).hasMatch())
        return std::nullopt;
    // $USER stays literal in the text, for the user's shell to expand when the command is run.
    return QStringLiteral("sudo usermod -aG %1 $USER").arg(group);
}

QString joinGroupSteps(const QString &group)
{
    return QStringLiteral("Add your user to the \u201c%1\u201d group with this command in a terminal, then log out "
                          "and back in (the group applies from your next login):")
        .arg(group);
}

QString keyboardRemedy(bool keyboardFound, const std::optional<QString> &group, CommandPlace place)
{
    // With no keyboard at all, joining a group would not help, so the group is not consulted.
    if (!keyboardFound) {
        return QStringLiteral("No keyboard was found under /dev/input, so Quorvane can\u2019t see the dictation "
                              "key. A keyboard you connect is used at once.");
    }
    const QString cannotRead
        = QStringLiteral("Quorvane can\u2019t read the keyboards, so it can\u2019t see the dictation key. ");
    // A group that fails the plain-name check counts as no group, and the remedy falls back to
    // generic advice with no command.
    const std::optional<QString> join = group ? joinGroupCommand(*group) : std::nullopt;
    if (!join) {
        return cannotRead
            + QStringLiteral("Give your user read access to the keyboards under /dev/input (on most systems by "
                             "joining the \u201cinput\u201d group), then log in again.");
    }
    // apart leaves the command out of the text, because joinGroupSteps ends in a colon and the
    // caller shows the command after it; inSentence puts it in parentheses, for example "(sudo
    // usermod -aG input $USER)".
    if (place == CommandPlace::apart)
        return cannotRead + joinGroupSteps(*group);
    return cannotRead
        + QStringLiteral("Add your user to the \u201c%1\u201d group (%2), then log out and back in (the group "
                         "applies from your next login).")
              .arg(*group, *join);
}

} // namespace quorvane::DictationKeyWords

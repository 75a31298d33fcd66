#pragma once

#include "Quorvane/dictation/DictationKeyWords.h"
#include "Quorvane/dictation/DictationOrchestrator.h"
#include "Quorvane/dictation/HotkeyChoice.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace quorvane {

namespace platform {
class KeyboardKeys;
} // namespace platform

class HotkeyPreference;
class PermissionsService;

/// Whether the dictation key can work: whether the keyboards can be read, what fixes it when they
/// cannot, and whether an attached keyboard sends the chosen key at all. Without either no
/// dictation can start, so the status window and the tray say so in place of "idle" (an
/// unreadable keyboard also in place of the failure to arm); the status window also shows the
/// whole remedy for an unreadable keyboard, with the command to copy. Follows the permissions
/// service's keyboard access, the chosen key and the keyboards as they are plugged in and out,
/// whatever led there. Main thread only.
class KeyboardAccessStatus : public QObject
{
    Q_OBJECT
public:
    static inline const QString unreadableSentence = QStringLiteral("Can\u2019t read the dictation key");
    static inline const QString unreadableTrayLabel
        = QStringLiteral("Quorvane \u2014 can\u2019t read the dictation key");

    struct Dependencies {
        /// The keyboard access; when absent the keyboards count as readable.
        PermissionsService *permissions = nullptr;
        /// The group whose members may read the keyboards, when joining it would grant the access.
        std::function<std::optional<QString>()> accessGroup;
        /// The chosen key; Fn when absent.
        HotkeyPreference *hotkeyPreference = nullptr;
        /// Which keys the attached keyboards send; when absent every key counts as sent.
        const platform::KeyboardKeys *keyboardKeys = nullptr;
    };

    explicit KeyboardAccessStatus(Dependencies deps, QObject *parent = nullptr);

    [[nodiscard]] bool isReadable() const;
    /// An attached keyboard sends the chosen key (true while nothing says otherwise).
    [[nodiscard]] bool isKeyReported() const;
    /// The sentence of the status window's state row in place of the one for `state`, when the
    /// key cannot work: an unreadable keyboard replaces idle and the failed state the failure to
    /// arm leaves; a key no keyboard sends replaces idle.
    [[nodiscard]] std::optional<QString> statusSentence(const DictationOrchestrator::State &state) const;
    /// The tray icon's tool tip in place of the one for `state`, on the same terms.
    [[nodiscard]] std::optional<QString> trayLabel(const DictationOrchestrator::State &state) const;
    /// What is wrong with the keyboard access and what to do, in full, for a window that shows
    /// `command()` after it; empty while readable.
    [[nodiscard]] QString remedy() const;
    /// The same remedy in one text, the command inside it: for the recording panel's line and
    /// alerts; empty while readable.
    [[nodiscard]] QString remedySentence() const;
    /// The chosen key (Fn without a preference).
    [[nodiscard]] HotkeyChoice choice() const;
    /// The command that grants the access, when one does.
    [[nodiscard]] std::optional<QString> command() const;
    /// The sentence for a chosen key that no attached keyboard sends.
    [[nodiscard]] static QString keyNotReportedSentence(HotkeyChoice choice);

    /// Reads the keyboard access and the keyboards' keys again (the window showing them is opening).
    void refresh();

Q_SIGNALS:
    void changed();

private:
    [[nodiscard]] QString remedy(DictationKeyWords::CommandPlace place) const;
    void follow();

    QPointer<PermissionsService> m_permissions;
    std::function<std::optional<QString>()> m_accessGroup;
    QPointer<HotkeyPreference> m_preference;
    const platform::KeyboardKeys *m_keyboardKeys = nullptr;
    bool m_readable = true;
    bool m_reported = true;
};

} // namespace quorvane

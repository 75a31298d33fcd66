#pragma once

#include "Quorvane/dictation/DictationOrchestrator.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace quorvane {

class PermissionsService;

/// Whether the dictation key can be read from the keyboards, and what fixes it when it cannot.
/// Without it no dictation can start, so the status window and the tray say so in place of
/// "idle" (or of the failure to arm); the status window also shows the whole remedy, with the
/// command to copy. Follows the permissions service's keyboard access. Main thread only.
class KeyboardAccessStatus : public QObject
{
    Q_OBJECT
public:
    static inline const QString unreadableSentence = QStringLiteral("Can\u2019t read the dictation key");
    static inline const QString unreadableTrayLabel
        = QStringLiteral("Quorvane \u2014 can\u2019t read the dictation key");

    /// `permissions` may be null (the key then counts as readable); `accessGroup` names the group
    /// whose members may read the keyboards, when joining it would grant the access.
    KeyboardAccessStatus(PermissionsService *permissions, std::function<std::optional<QString>()> accessGroup,
        QObject *parent = nullptr);

    [[nodiscard]] bool isReadable() const;
    /// Whether the problem shows instead of `state`: idle, or the failed state the failure to arm
    /// leaves (a dictation cannot run without the key).
    [[nodiscard]] bool replaces(const DictationOrchestrator::State &state) const;
    /// What is wrong and what to do, in full; empty while the key is readable.
    [[nodiscard]] QString remedy() const;
    /// The command that grants the access, when one does.
    [[nodiscard]] std::optional<QString> command() const;

    /// Reads the keyboard access again (the window showing the problem is opening).
    void refresh();

Q_SIGNALS:
    void changed();

private:
    void follow();

    QPointer<PermissionsService> m_permissions;
    std::function<std::optional<QString>()> m_accessGroup;
    bool m_readable = true;
};

} // namespace quorvane

#pragma once

#include "platform/LoginItem.h"

#include <optional>

namespace quorvane::platform {

/// The login item as an XDG autostart entry ($XDG_CONFIG_HOME/autostart/dev.trelvo.quorvane.desktop)
/// that starts the application with "--background". An entry the desktop's session settings switched
/// off (Hidden, or GNOME's autostart flag) reads as waiting for the user's approval.
class XdgAutostartLoginItem final : public LoginItem
{
public:
    static inline const QString fileName = QStringLiteral("dev.trelvo.quorvane.desktop");

    /// The user's autostart folder and the running executable.
    XdgAutostartLoginItem();
    XdgAutostartLoginItem(QString autostartDir, QString executable);

    [[nodiscard]] Status status() const override;
    [[nodiscard]] Result registerItem() override;
    [[nodiscard]] Result unregisterItem() override;

    [[nodiscard]] QString entryPath() const;

    /// The Exec value that runs `executable` with "--background", quoted and escaped so that no
    /// character of the path can change the command; nothing for a path with control characters.
    [[nodiscard]] static std::optional<QString> execValue(const QString &executable);
    /// The program an Exec value (as stored in the file) runs.
    [[nodiscard]] static std::optional<QString> execTarget(const QString &storedValue);
    /// The executable to start at login: the AppImage when running from one, else this program.
    [[nodiscard]] static QString currentExecutable();

private:
    QString m_autostartDir;
    QString m_executable;
};

} // namespace quorvane::platform

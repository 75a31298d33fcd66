#pragma once

#include "platform/SystemSettingsOpener.h"

#include <QStringList>

#include <functional>
#include <optional>

namespace quorvane::platform {

/// Opens the Linux desktop's counterpart of a settings address. Only addresses it knows are acted
/// on, each with a fixed program and arguments started without a shell; an address of another
/// platform is never handed to the desktop's URL opener.
class DesktopSettingsOpener final : public SystemSettingsOpener
{
public:
    /// Starts `program` with `arguments` detached; returns whether it started.
    using Launcher = std::function<bool(const QString &program, const QStringList &arguments)>;
    /// Finds a program on the PATH; empty when missing.
    using Finder = std::function<QString(const QString &name)>;

    DesktopSettingsOpener();
    DesktopSettingsOpener(Launcher launcher, Finder finder);

    bool open(const QString &address) override;

    struct Command {
        QString program;
        QStringList arguments;
        bool operator==(const Command &) const = default;
    };
    /// The command that would open `address`, if any.
    [[nodiscard]] std::optional<Command> commandFor(const QString &address) const;

private:
    Launcher m_launcher;
    Finder m_finder;
};

} // namespace quorvane::platform

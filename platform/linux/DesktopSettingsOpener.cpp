/*
 * Maps a settings address to a desktop program and starts it. commandFor looks up candidates
 * through the injected finder, and open passes the result to the injected launcher. By default the
 * launcher starts the program detached, with the process's original descriptor limit.
 */
#include "platform/linux/DesktopSettingsOpener.h"

#include "platform/linux/DescriptorLimit.h"

#include <QProcess>
#include <QStandardPaths>

namespace quorvane::platform {

namespace {

const QString microphonePane
    = QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone");

} // namespace

DesktopSettingsOpener::DesktopSettingsOpener()
    : DesktopSettingsOpener(
        [](const QString &program, const QStringList &arguments) {
            // Held only across the start, so the program inherits the original descriptor limit
            // and the raised one returns afterwards.
            const DescriptorLimit::ForChildren originalLimit;
            return QProcess::startDetached(program, arguments);
        },
        [](const QString &name) { return QStandardPaths::findExecutable(name); })
{ }

DesktopSettingsOpener::DesktopSettingsOpener(Launcher launcher, Finder finder)
    : m_launcher(std::move(launcher))
    , m_finder(std::move(finder))
{ }

std::optional<DesktopSettingsOpener::Command> DesktopSettingsOpener::commandFor(const QString &address) const
{
    // The microphone has a home in the desktops' sound settings. Keyboard access (the `input`
    // group or a seat ACL) and Accessibility trust have no settings pane on Linux.
    if (address == microphonePane) {
        // Tried in order and the first one found wins; when only the third is installed, its full
        // path is returned with its own arguments.
        const Command candidates[] = {
            { QStringLiteral("gnome-control-center"), { QStringLiteral("sound") } },
            { QStringLiteral("systemsettings"), { QStringLiteral("kcm_pulseaudio") } },
            { QStringLiteral("pavucontrol"), { QStringLiteral("--tab=4") } },
        };
        for (const Command &candidate : candidates) {
            const QString path = m_finder(candidate.program);
            if (!path.isEmpty())
                return Command { path, candidate.arguments };
        }
    }
    return std::nullopt;
}

bool DesktopSettingsOpener::open(const QString &address)
{
    const auto command = commandFor(address);
    // The launcher runs only when a command was found; otherwise the result is false.
    return command && m_launcher(command->program, command->arguments);
}

} // namespace quorvane::platform

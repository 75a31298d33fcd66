/*
 * Builds the version and usage texts and picks which one, if either, the arguments ask for, so the
 * caller can print it and exit.
 */
#include "Quorvane/shell/CommandLine.h"

#include "Quorvane/diagnostics/Constants.h"

namespace quorvane::CommandLine {

QString versionText()
{
    // Ends with a newline so it can be printed as is.
    return QStringLiteral("Quorvane %1\n").arg(Constants::Identity::appVersion());
}

QString usage()
{
    return QStringLiteral(
        "Usage: quorvane [options] [quorvane://URL]\n"
        "\n"
        "Hold-to-talk dictation: hold the dictation key, speak, release; the text is put on the clipboard.\n"
        "\n"
        "Options:\n"
        "  --background                  start without windows or prompts, as the login item does\n"
        "  --present-settings-on-launch  open Settings shortly after start\n"
        "  --version                     print the version and exit\n"
        "  --help                        print this help and exit\n"
        "\n"
        "Starting Quorvane while it runs hands the URL (or a request to show itself) to the running copy.\n"
        "On a Wayland session Quorvane runs through XWayland; set QT_QPA_PLATFORM to choose another platform.\n");
}

std::optional<QString> informationRequested(const QStringList &arguments)
{
    // Skips the program name. The first match in argument order wins, e.g. "--help --version"
    // gives the usage. Only exact spellings count, so "--version=1" is not recognised.
    for (const QString &argument : arguments.mid(1)) {
        if (argument == QLatin1String("--version"))
            return versionText();
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h"))
            return usage();
    }
    return std::nullopt;
}

} // namespace quorvane::CommandLine

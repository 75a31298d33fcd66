#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace quorvane {

/// The informational command-line options, answered before anything else starts.
namespace CommandLine {

/// "Quorvane <version>".
[[nodiscard]] QString versionText();
/// The short usage printed by "--help".
[[nodiscard]] QString usage();
/// The text to print and exit with for "--version" or "--help" (the first one given), else nothing.
[[nodiscard]] std::optional<QString> informationRequested(const QStringList &arguments);

} // namespace CommandLine

} // namespace quorvane

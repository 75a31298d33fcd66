#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <optional>

namespace quorvane {

/// The environment variables that send the app somewhere other than its build's defaults: the
/// service addresses (where tokens and audio go) and the instance folder. One left set after a
/// test session would otherwise go unnoticed, so a start names those in effect in its log.
class EnvironmentOverrides
{
public:
    /// "launch: QUORVANE_* overrides in effect: IDENTITY_URL=value, …" for the overrides set in
    /// `environment`, in a fixed order; nothing when none is. Credentials in an address are left out.
    [[nodiscard]] static std::optional<QString> logLine(const QProcessEnvironment &environment);
    /// Logs `logLine` (category "launch") when there is one. Info, not a warning: every development
    /// start sets these, and warnings go to the error reporter.
    static void log(const QProcessEnvironment &environment);
};

} // namespace quorvane

#pragma once

#include <QProcessEnvironment>
#include <QStringList>

namespace quorvane {

/// The command line and environment a launch was started with.
struct LaunchContext {
    QStringList arguments;
    QProcessEnvironment environment;

    /// This process's own arguments and environment.
    [[nodiscard]] static LaunchContext current(const QStringList &arguments);

    [[nodiscard]] bool hasArgument(const QString &argument) const { return arguments.contains(argument); }
    /// The variable's value, empty when it is not set.
    [[nodiscard]] QString variable(const QString &name) const { return environment.value(name); }
};

} // namespace quorvane

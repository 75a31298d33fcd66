/*
 * Pairs the given arguments with the process's system environment, read at call time.
 */
#include "Quorvane/shell/LaunchContext.h"

namespace quorvane {

LaunchContext LaunchContext::current(const QStringList &arguments)
{
    return LaunchContext { arguments, QProcessEnvironment::systemEnvironment() };
}

} // namespace quorvane

/*
 * Each platform backend is one function-local static, built on its first call and shared for the
 * rest of the process. C++ initialises it once even when the first calls are concurrent.
 */
#include "Quorvane/diagnostics/AppServices.h"

#include "platform/linux/BuildBundleInfo.h"
#include "platform/linux/CategorySystemLog.h"
#include "platform/linux/SettingsDefaults.h"
#include "platform/linux/SystemClock.h"

namespace quorvane::AppServices {

platform::Defaults &defaults()
{
    // It lives until the program exits, and callers hold only references to it.
    static platform::SettingsDefaults instance;
    return instance;
}

const platform::Clock &clock()
{
    static const platform::SystemClock instance;
    return instance;
}

platform::SystemLog &systemLog()
{
    static platform::CategorySystemLog instance;
    return instance;
}

const platform::BundleInfo &bundle()
{
    static const platform::BuildBundleInfo instance;
    return instance;
}

} // namespace quorvane::AppServices

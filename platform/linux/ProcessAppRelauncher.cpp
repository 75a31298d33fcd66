#include "platform/linux/ProcessAppRelauncher.h"

#include "platform/linux/DescriptorLimit.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

namespace quorvane::platform {

AppRelauncher::Result ProcessAppRelauncher::launchNewInstance()
{
    const QString appImage = qEnvironmentVariable("APPIMAGE");
    const QString program = appImage.isEmpty() ? QCoreApplication::applicationFilePath() : appImage;
    QProcess process;
    process.setProgram(program);
    process.setArguments({});
    // The new copy starts from the limit this one started with and raises it itself.
    const DescriptorLimit::ForChildren originalLimit;
    if (!process.startDetached())
        return { false, process.errorString() };
    return {};
}

void ProcessAppRelauncher::terminate()
{
    QTimer::singleShot(0, QCoreApplication::instance(), []() { QCoreApplication::quit(); });
}

} // namespace quorvane::platform

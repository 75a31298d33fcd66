#include "platform/linux/ProcessAppRelauncher.h"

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
    if (!process.startDetached())
        return { false, process.errorString() };
    return {};
}

void ProcessAppRelauncher::terminate()
{
    QTimer::singleShot(0, QCoreApplication::instance(), []() { QCoreApplication::quit(); });
}

} // namespace quorvane::platform

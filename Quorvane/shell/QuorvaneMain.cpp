#include "Quorvane/shell/QuorvaneMain.h"

#include "Quorvane/diagnostics/Constants.h"
#include "Quorvane/diagnostics/CrashCapture.h"
#include "Quorvane/diagnostics/Log.h"
#include "Quorvane/shell/QuorvaneApp.h"
#include "Quorvane/shell/TerminationSignals.h"
#include "platform/SerialQueue.h"

#include <QApplication>

namespace quorvane {

int runQuorvane(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorvane"));
    QCoreApplication::setApplicationVersion(Constants::Identity::appVersion());
    QApplication::setQuitOnLastWindowClosed(false);

    CrashCapture::install();
    TerminationSignals::install(app);
    // Every store writes on its own queue: let the last writes land before the process ends.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, []() { platform::SerialQueue::drainAll(); });

    if (app.arguments().contains(QStringLiteral("--version"))) {
        return 0;
    }
    Log::info(QStringLiteral("launch"), QStringLiteral("launch: version %1").arg(Constants::Identity::appVersion()));

    QuorvaneApp quorvane;
    quorvane.launch(app.arguments().contains(QStringLiteral("--background")));
    TerminationSignals::quitThroughEventLoop();
    return app.exec();
}

} // namespace quorvane

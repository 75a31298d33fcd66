#include "Quorvane/shell/QuorvaneMain.h"

#include "Quorvane/diagnostics/Constants.h"
#include "Quorvane/diagnostics/CrashCapture.h"
#include "Quorvane/diagnostics/Log.h"
#include "Quorvane/shell/QuorvaneApp.h"
#include "platform/SerialQueue.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvane {

namespace {

int terminationPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(terminationPipe[0], &byte, 1);
}

// SIGTERM (log-out, `kill`) and SIGINT end the app like Quit does, so the stores' last writes
// are drained instead of lost. The handler only writes to a socket; the event loop does the rest.
void quitOnTerminationSignals(QCoreApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, terminationPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(terminationPipe[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier]() {
        notifier->setEnabled(false);
        char byte = 0;
        [[maybe_unused]] const auto n = ::read(terminationPipe[1], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace

int runQuorvane(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorvane"));
    QCoreApplication::setApplicationVersion(Constants::Identity::appVersion());
    QApplication::setQuitOnLastWindowClosed(false);

    CrashCapture::install();
    quitOnTerminationSignals(app);
    // Every store writes on its own queue: let the last writes land before the process ends.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, []() { platform::SerialQueue::drainAll(); });

    if (app.arguments().contains(QStringLiteral("--version"))) {
        return 0;
    }
    Log::info(QStringLiteral("launch"), QStringLiteral("launch: version %1").arg(Constants::Identity::appVersion()));

    QuorvaneApp quorvane;
    quorvane.launch(app.arguments().contains(QStringLiteral("--background")));
    return app.exec();
}

} // namespace quorvane

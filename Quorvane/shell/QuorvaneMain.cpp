#include "Quorvane/shell/QuorvaneMain.h"

#include "Quorvane/diagnostics/AppServices.h"
#include "Quorvane/diagnostics/Constants.h"
#include "Quorvane/diagnostics/CrashCapture.h"
#include "Quorvane/diagnostics/Log.h"
#include "Quorvane/shell/AppDelegate.h"
#include "Quorvane/shell/CommandLine.h"
#include "Quorvane/shell/DisplayPlatform.h"
#include "Quorvane/shell/EnvironmentOverrides.h"
#include "Quorvane/shell/InstanceGate.h"
#include "Quorvane/shell/QuorvaneApp.h"
#include "Quorvane/shell/TerminationSignals.h"
#include "Quorvane/ui/Theme.h"
#include "TrelvoAccount/telemetry/ErrorTelemetryConsent.h"
#include "platform/Defaults.h"
#include "platform/SerialQueue.h"
#include "platform/linux/DescriptorLimit.h"
#include "platform/linux/InstanceFolder.h"
#include "platform/linux/LocalSocketSingleInstance.h"
#include "platform/linux/OriginalLimitUrlHandler.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

namespace quorvane {

namespace {

QStringList argumentList(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

} // namespace

int runQuorvane(int argc, char **argv)
{
    const QStringList arguments = argumentList(argc, argv);
    if (const auto text = CommandLine::informationRequested(arguments)) {
        std::fputs(text->toLocal8Bit().constData(), stdout);
        return 0;
    }
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorvane"));
    QCoreApplication::setApplicationVersion(Constants::Identity::appVersion());
    // The error reporter starts after the launch; what the launch warns of is kept for it.
    Log::holdReports([]() { return trelvo::ErrorTelemetryConsent::enabledIn(AppServices::defaults()); });
    const LaunchContext context = LaunchContext::current(arguments);

    // One copy per user. A later start (a browser's "quorvane:" redirect, the user opening the app
    // again) hands its request to the running copy and ends here, before it opens the display or
    // builds anything. Never unguarded: without the lock and the socket every later start would
    // become another running copy.
    const auto folder
        = platform::InstanceFolder::locate(context.environment, platform::InstanceFolder::Places::system());
    if (!folder.usable()) {
        std::fprintf(stderr, "%s\n", qPrintable(folder.problem));
        return 1;
    }
    const QString runtimeDir = folder.path;
    InstanceGate::Outcome gate
        = InstanceGate::run(context, AppServices::defaults().boolValue(AppDelegate::relaunchPendingKey), runtimeDir);
    if (gate.kind == InstanceGate::Outcome::Kind::forwarded)
        return 0;
    if (gate.kind == InstanceGate::Outcome::Kind::unreachable) {
        std::fprintf(stderr, "Quorvane is already running but did not answer: %s\n", qPrintable(gate.error));
        return 1;
    }
    if (gate.kind == InstanceGate::Outcome::Kind::unusable) {
        std::fprintf(stderr, "%s\n", qPrintable(gate.error));
        return 1;
    }
    // The running copy: no burst of connections may use up its descriptors.
    (void)platform::DescriptorLimit::raiseToHard();

    // Without a display the windowing system would abort with a message of its own.
    if (!DisplayPlatform::canStart(context.environment, arguments)) {
        std::fprintf(stderr, "%s\n", qPrintable(DisplayPlatform::noDisplaySentence));
        return 1;
    }
    if (const auto platformName = DisplayPlatform::preferred(context.environment, arguments))
        qputenv("QT_QPA_PLATFORM", *platformName);

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    Theme::installApplicationStyle();
    const platform::OriginalLimitUrlHandler originalLimitForOpenedUrls;

    CrashCapture::install();
    TerminationSignals::install(app);
    // Every store writes on its own queue: let the last writes land before the process ends.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, []() { platform::SerialQueue::drainAll(); });

    platform::LocalSocketSingleInstance instance(std::move(gate.lock), runtimeDir);
    if (!instance.listen()) {
        std::fprintf(stderr, "Quorvane cannot start: later starts could not reach it through %s (%s).\n",
            qPrintable(platform::LocalSocketSingleInstance::socketPath(runtimeDir)),
            qPrintable(instance.errorString()));
        return 1;
    }
    Log::info(QStringLiteral("launch"), QStringLiteral("launch: version %1").arg(Constants::Identity::appVersion()));
    EnvironmentOverrides::log(context.environment);

    QuorvaneApp quorvane(AppPlatform::desktop(), &instance, context);
    // The launch sequence runs from the event loop, so that anything it ends (a duplicate copy, a
    // relaunch) ends through the loop.
    QTimer::singleShot(0, &quorvane, &QuorvaneApp::applicationDidFinishLaunching);
    TerminationSignals::quitThroughEventLoop();
    return app.exec();
}

} // namespace quorvane

#include "Quorvane/shell/QuorvaneMain.h"

#include "platform/SerialQueue.h"
#include "platform/linux/BuildBundleInfo.h"

#include <QApplication>

namespace quorvane {

int runQuorvane(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorvane"));
    const platform::BuildBundleInfo bundle;
    QCoreApplication::setApplicationVersion(
        bundle.value(QString::fromLatin1(platform::BundleKeys::ShortVersion)).value_or(QStringLiteral("0")));
    QApplication::setQuitOnLastWindowClosed(false);

    QObject::connect(&app, &QCoreApplication::aboutToQuit, []() { platform::SerialQueue::drainAll(); });

    if (app.arguments().contains(QStringLiteral("--version"))) {
        return 0;
    }
    return app.exec();
}

} // namespace quorvane

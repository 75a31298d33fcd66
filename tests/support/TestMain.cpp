#include "tests/support/SmallFilesystem.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>

#ifdef QUORVANE_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#endif

// One application object for the whole suite: a QApplication where widgets are tested, a
// QGuiApplication where nothing may need them. The platform defaults to offscreen so that test
// discovery at build time works without a display, and the XDG folders point into a throw-away
// directory so no test touches the developer's own settings, data or logs. Where the system allows
// it, the program runs in a mount namespace of its own, before any thread starts, so that a test
// can mount a small filesystem (a full disk) that nothing else sees.
int main(int argc, char **argv)
{
    quorvane::test::SmallFilesystem::enterOwnMountNamespace();
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    QTemporaryDir home;
    const QByteArray root = home.path().toUtf8();
    for (const char *name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME" }) {
        const QByteArray dir = root + '/' + name;
        QDir().mkpath(QString::fromUtf8(dir));
        setenv(name, dir.constData(), 1);
    }

    TestApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorvane"));
    return RUN_ALL_TESTS();
}

#include "Quorvane/shell/TerminationSignals.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <unistd.h>

using namespace quorvane;

// Start-up can block (a keyring that never answers): a quit signal must end the process there
// and then, not wait for an event loop that has not started.
TEST(TerminationSignals, BeforeTheEventLoopRunsASignalEndsTheProcessAtOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int signalNumber : { SIGTERM, SIGINT }) {
        EXPECT_EXIT(
            {
                TerminationSignals::install(*QCoreApplication::instance());
                std::raise(signalNumber);
                std::_Exit(0);
            },
            ::testing::KilledBySignal(signalNumber), "")
            << signalNumber;
    }
}

// Once the loop runs, the first signal quits through it (so the stores' last writes drain) and a
// second one, sent while that quit is under way, ends the process.
TEST(TerminationSignals, OnceTheLoopRunsTheFirstSignalQuitsThroughItAndASecondEndsAtOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(60);
            TerminationSignals::install(*QCoreApplication::instance());
            TerminationSignals::quitThroughEventLoop();
            QTimer::singleShot(0, [] { std::raise(SIGTERM); });
            const int code = QCoreApplication::exec();
            std::_Exit(code == 0 ? 7 : 1);
        },
        ::testing::ExitedWithCode(7), "");
    EXPECT_EXIT(
        {
            alarm(60);
            TerminationSignals::install(*QCoreApplication::instance());
            TerminationSignals::quitThroughEventLoop();
            QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] {
                std::raise(SIGTERM);
                std::_Exit(3); // still alive after the second signal
            });
            QTimer::singleShot(0, [] { std::raise(SIGTERM); });
            (void)QCoreApplication::exec();
            std::_Exit(1);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

/*
 * Routes SIGTERM and SIGINT either to an immediate default-action exit or, once
 * quitThroughEventLoop has set the shared flag, to QCoreApplication::quit. For the quit, the
 * handler writes one byte into a socket pair that install creates once, and a QSocketNotifier on
 * the other end reads it and quits.
 */
#include "Quorvane/shell/TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvane::TerminationSignals {

namespace {

int wakeSockets[2] = { -1, -1 };
std::atomic<bool> graceful { false };
std::atomic<bool> quitRequested { false };

void endNow(int signalNumber)
{
    // The default action is restored first, so the re-raised signal ends the process instead of
    // re-entering this handler.
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

// Only async-signal-safe work here: the event loop does the rest.
void onSignal(int signalNumber)
{
    // The exchange makes any second signal see true and end the process at once; without a socket
    // pair there is no way to reach the loop, so it ends too.
    if (!graceful.load() || quitRequested.exchange(true) || wakeSockets[0] < 0) {
        endNow(signalNumber);
        return;
    }
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(wakeSockets[0], &byte, 1);
}

} // namespace

void install(QCoreApplication &app)
{
    if (wakeSockets[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, wakeSockets) == 0) {
        auto *notifier = new QSocketNotifier(wakeSockets[1], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier]() {
            notifier->setEnabled(false);
            char byte = 0;
            [[maybe_unused]] const auto n = ::read(wakeSockets[1], &byte, 1);
            QCoreApplication::quit();
        });
    }
    struct sigaction action {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

void quitThroughEventLoop()
{
    graceful.store(true);
}

} // namespace quorvane::TerminationSignals

#pragma once

#include <QProcess>
#include <QStringList>

#include <csignal>
#include <functional>

#include <sys/prctl.h>
#include <unistd.h>

namespace quorvane::test {

/// The program `process` starts is killed when the thread that starts it ends, however it ends: a
/// failed assertion, an abort, a sanitizer's check, a kill. No test leaves a server, a display or
/// a copy of the app running behind it. Start it from a thread that outlives it (the test's own).
/// `inChild` runs in the child before the program, as QProcess's own modifier would.
inline void endWithTheTest(QProcess &process, std::function<void()> inChild = nullptr)
{
    const pid_t test = ::getpid();
    process.setChildProcessModifier([test, inChild = std::move(inChild)]() {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The test may have ended before the line above took effect.
        if (::getppid() != test)
            ::_exit(127);
        if (inChild)
            inChild();
    });
}

/// Starts `program` with `arguments` in `process` as `endWithTheTest` makes it end, and with it
/// every process it starts in turn: it runs below a keeper of its own (tests/tools/ProcessKeeper),
/// which inherits each process orphaned below it, also one that was forked twice or left the
/// session (as compositors start XWayland), and kills what is left once the program ends or is
/// ended. `process` then stands for the keeper: its process id is the keeper's, and it ends, exit
/// status and all, as the program does. `inChild` runs in the keeper's process before it starts
/// (the program inherits what it sets: a user, say).
inline void startWithEverythingBelow(
    QProcess &process, const QString &program, const QStringList &arguments, std::function<void()> inChild = nullptr)
{
    endWithTheTest(process, std::move(inChild));
    process.start(QStringLiteral(QUORVANE_PROCESS_KEEPER), QStringList { program } + arguments);
}

} // namespace quorvane::test

#pragma once

#include <QProcess>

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

} // namespace quorvane::test

#pragma once

#include <QString>

namespace quorvane {

/// Records fatal signals and uncaught C++ exceptions as "error" entries in category "crash",
/// waits for them to reach the ring and the disk log, then lets the process die as it would have.
class CrashCapture
{
public:
    /// Installs the handlers once per process; later calls do nothing.
    static void install();

    /// "fatal signal 11 (Segmentation fault)" followed by the stack lines.
    [[nodiscard]] static QString signalMessage(int signalNumber, const QString &stack);
    /// "uncaught NSException name=<type> reason=<what>" followed by the stack lines.
    [[nodiscard]] static QString exceptionMessage(const QString &name, const QString &reason, const QString &stack);
    /// The calling thread's stack, one demangled frame per line, lines joined by a line feed and two spaces.
    [[nodiscard]] static QString currentStack();
};

} // namespace quorvane

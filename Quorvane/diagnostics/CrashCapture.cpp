#include "Quorvane/diagnostics/CrashCapture.h"

#include "Quorvane/diagnostics/DiagnosticLogBuffer.h"
#include "Quorvane/diagnostics/Log.h"

#include <QStringList>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <execinfo.h>
#include <typeinfo>
#include <unistd.h>

namespace quorvane {

namespace {

std::atomic<bool> installed{false};
std::atomic<bool> handling{false};

// Seconds a handler may take before the process is ended regardless: a crash while this thread
// held the ring's lock or the reporter's state must not leave a hung process behind.
constexpr unsigned handlerDeadlineSeconds = 5;

// SIGPIPE is left out on purpose: a write to a closed pipe or socket is not a crash, and it stays
// ignored so such a write simply fails.
constexpr int fatalSignals[] = {SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS, SIGTRAP};

QString demangleFrame(const char *symbol)
{
    // glibc form: "binary(mangled+0x1f) [0x...]"
    const QString line = QString::fromLocal8Bit(symbol);
    const char *open = std::strchr(symbol, '(');
    const char *plus = open ? std::strchr(open, '+') : nullptr;
    if (!open || !plus || plus == open + 1)
        return line;
    const std::string mangled(open + 1, plus);
    int status = 0;
    char *demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
    if (status != 0 || !demangled) {
        std::free(demangled);
        return line;
    }
    QString result = QString::fromLocal8Bit(symbol, open - symbol + 1) + QString::fromLocal8Bit(demangled) +
                     QString::fromLocal8Bit(plus);
    std::free(demangled);
    return result;
}

void recordAndFlush(const QString &message)
{
    Log::error(QStringLiteral("crash"), message);
    DiagnosticLogBuffer::shared().flushSync();
}

void onFatalSignal(int signalNumber)
{
    if (!handling.exchange(true)) {
        alarm(handlerDeadlineSeconds);
        recordAndFlush(CrashCapture::signalMessage(signalNumber, CrashCapture::currentStack()));
    }
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

void onTerminate()
{
    QString name = QStringLiteral("unknown");
    QString reason = QStringLiteral("<no reason>");
    if (std::exception_ptr current = std::current_exception()) {
        if (const std::type_info *type = abi::__cxa_current_exception_type()) {
            int status = 0;
            char *demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
            name = QString::fromLocal8Bit(status == 0 && demangled ? demangled : type->name());
            std::free(demangled);
        }
        try {
            std::rethrow_exception(current);
        } catch (const std::exception &e) {
            if (e.what() && *e.what())
                reason = QString::fromLocal8Bit(e.what());
        } catch (...) {
        }
    } else {
        name = QStringLiteral("std::terminate");
    }
    if (!handling.exchange(true)) {
        alarm(handlerDeadlineSeconds);
        recordAndFlush(CrashCapture::exceptionMessage(name, reason, CrashCapture::currentStack()));
    }
    // The abort that follows is the same crash: it must not be recorded a second time.
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
}

} // namespace

QString CrashCapture::signalMessage(int signalNumber, const QString &stack)
{
    return QStringLiteral("fatal signal %1 (%2)\n  %3")
        .arg(signalNumber)
        .arg(QString::fromLocal8Bit(strsignal(signalNumber)), stack);
}

QString CrashCapture::exceptionMessage(const QString &name, const QString &reason, const QString &stack)
{
    return QStringLiteral("uncaught NSException name=") + name + QStringLiteral(" reason=") + reason +
           QStringLiteral("\n  ") + stack;
}

QString CrashCapture::currentStack()
{
    void *frames[64];
    const int count = backtrace(frames, 64);
    char **symbols = backtrace_symbols(frames, count);
    if (!symbols)
        return {};
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines.append(demangleFrame(symbols[i]));
    std::free(symbols);
    return lines.join(QStringLiteral("\n  "));
}

void CrashCapture::install()
{
    if (installed.exchange(true))
        return;
    // Touch the shared buffer and disk log now, so that a handler never builds them in a crash.
    (void)DiagnosticLogBuffer::shared();
    std::set_terminate(onTerminate);
    for (int signalNumber : fatalSignals) {
        struct sigaction action {};
        action.sa_handler = onFatalSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(signalNumber, &action, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

} // namespace quorvane

#pragma once

#include "tests/support/EndsWithTheTest.h"
#include "tests/support/RunTask.h"

#include <QProcess>
#include <QStringList>

#include <chrono>
#include <csignal>

namespace quorvane::test {

/// A helper program spoken to in lines: commands on its standard input, answers on its standard
/// output. Closing its input asks it to end; it is killed when it does not. A test may also end it
/// on its own terms: a command, a signal.
class LineProcess
{
public:
    LineProcess(const QString &program, const QStringList &arguments,
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        m_process.setProcessEnvironment(environment);
        endWithTheTest(m_process);
        m_process.start(program, arguments);
    }
    ~LineProcess()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    LineProcess(const LineProcess &) = delete;
    LineProcess &operator=(const LineProcess &) = delete;

    /// Waits (events running) for a line that begins with one of `prefixes` and returns it; empty
    /// after `timeout`, or as soon as the program has ended without saying it.
    QString await(const QStringList &prefixes, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        QString found;
        waitUntil(
            [&]() {
                m_output += QString::fromUtf8(m_process.readAllStandardOutput());
                qsizetype end;
                while ((end = m_output.indexOf(QLatin1Char('\n'))) >= 0) {
                    const QString line = m_output.left(end);
                    m_output.remove(0, end + 1);
                    for (const QString &prefix : prefixes) {
                        if (line.startsWith(prefix)) {
                            found = line;
                            return true;
                        }
                    }
                }
                return m_process.state() == QProcess::NotRunning;
            },
            timeout);
        return found;
    }
    QString await(const QString &prefix) { return await(QStringList { prefix }); }
    void send(const QByteArray &line) { m_process.write(line + '\n'); }
    /// Sends it signal `number` (SIGTERM, SIGKILL...) while it runs.
    void signal(int number)
    {
        // A process id of 0 would signal the test's whole process group.
        if (const qint64 pid = m_process.processId(); pid > 0)
            ::kill(static_cast<pid_t>(pid), number);
    }
    /// Whether it has ended within `timeout` (events running).
    bool ended(std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        return waitUntil([&]() { return m_process.state() == QProcess::NotRunning; }, timeout);
    }
    /// It ended by itself with 0 (a signal counts as a crash).
    [[nodiscard]] bool endedCleanly() const
    {
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    [[nodiscard]] QString errors() { return QString::fromUtf8(m_process.readAllStandardError()); }

private:
    QProcess m_process;
    QString m_output;
};

} // namespace quorvane::test

#pragma once

#include "tests/support/EndsWithTheTest.h"
#include "tests/support/RunTask.h"

#include <QProcess>
#include <QStringList>

namespace quorvane::test {

/// A helper program spoken to in lines: commands on its standard input, answers on its standard
/// output. Closing its input asks it to end; it is killed when it does not.
class LineProcess
{
public:
    LineProcess(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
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
    /// after `timeout`.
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
                return false;
            },
            timeout);
        return found;
    }
    QString await(const QString &prefix) { return await(QStringList { prefix }); }
    void send(const QByteArray &line) { m_process.write(line + '\n'); }
    [[nodiscard]] QString errors() { return QString::fromUtf8(m_process.readAllStandardError()); }

private:
    QProcess m_process;
    QString m_output;
};

} // namespace quorvane::test

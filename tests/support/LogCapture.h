#pragma once

#include "Quorvane/diagnostics/DiagnosticLogBuffer.h"
#include "platform/fake/FakeTime.h"
#include "platform/fake/InMemoryDefaults.h"
#include "platform/fake/RecordingSystemLog.h"

#include <QList>
#include <QStringList>

namespace quorvane::test {

/// Captures log entries in a private diagnostic ring for as long as it lives.
class LogCapture
{
public:
    LogCapture() { DiagnosticLogBuffer::setShared(&m_buffer); }
    ~LogCapture() { DiagnosticLogBuffer::setShared(nullptr); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    /// The entries of `category`, oldest first.
    [[nodiscard]] QList<DiagnosticLogEntry> entries(const QString &category) const
    {
        QList<DiagnosticLogEntry> out;
        for (const auto &entry : m_buffer.snapshot()) {
            if (entry.category == category)
                out.append(entry);
        }
        return out;
    }
    /// The messages of `category`, oldest first.
    [[nodiscard]] QStringList messages(const QString &category) const
    {
        QStringList out;
        for (const auto &entry : entries(category))
            out.append(entry.msg);
        return out;
    }

private:
    platform::InMemoryDefaults m_defaults;
    platform::FakeTime m_time;
    platform::RecordingSystemLog m_systemLog;
    DiagnosticLogBuffer m_buffer { { &m_defaults, &m_time, &m_systemLog, nullptr } };
};

} // namespace quorvane::test

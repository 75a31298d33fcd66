/*
 * Collects every written line in a mutex-guarded list for tests, while isEnabled decides from the
 * type alone through a switch a test can flip.
 */
#pragma once

#include "platform/SystemLog.h"

#include <QList>

#include <mutex>

namespace quorvane::platform {

/// A system log that keeps every line, for tests. Debug is disabled, as in the real log.
class RecordingSystemLog final : public SystemLog
{
public:
    struct Line {
        QString subsystem;
        QString category;
        SystemLogType type;
        QString text;
    };

    [[nodiscard]] bool isEnabled(const QString &, const QString &, SystemLogType type) const override
    {
        // Subsystem and category are ignored; Info, Default and Error are always on, and Debug
        // follows the switch.
        return type != SystemLogType::Debug || m_debugEnabled;
    }
    void write(const QString &subsystem, const QString &category, SystemLogType type, const QString &text) override
    {
        std::lock_guard lock(m_mutex);
        // Records every type, Debug included. Filtering happens only when the caller asks
        // isEnabled first.
        m_lines.append(Line{subsystem, category, type, text});
    }
    [[nodiscard]] QList<Line> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    void setDebugEnabled(bool on) { m_debugEnabled = on; }

private:
    mutable std::mutex m_mutex;
    QList<Line> m_lines;
    bool m_debugEnabled = false;
};

} // namespace quorvane::platform

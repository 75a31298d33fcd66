#pragma once

#include "Quorvane/diagnostics/DiagnosticLogEntry.h"
#include "Quorvane/diagnostics/ErrorInfo.h"

#include <QList>
#include <QString>

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>

namespace quorvane {

namespace platform {
class Clock;
class Defaults;
class SystemLog;
} // namespace platform

class DiagnosticDiskLog;

/// The in-memory ring of the last 200 captured entries, and the level floor with its 24-hour
/// verbose window.
class DiagnosticLogBuffer
{
public:
    struct Dependencies {
        platform::Defaults *defaults = nullptr;
        const platform::Clock *clock = nullptr;
        platform::SystemLog *systemLog = nullptr;
        DiagnosticDiskLog *diskLog = nullptr; // optional
    };

    static constexpr int capacity = 200;
    static constexpr double verboseWindowSeconds = 86400.0;
    static inline const QString verboseEnabledKey = QStringLiteral("dev.trelvo.quorvane.diagnostics.verboseEnabled");
    static inline const QString verboseExpiryKey = QStringLiteral("dev.trelvo.quorvane.diagnostics.verboseExpiry");

    explicit DiagnosticLogBuffer(Dependencies deps);
    ~DiagnosticLogBuffer();

    /// The process-wide buffer. Built on first use over the real settings, clock, system log and
    /// disk log unless the application (or a test) installed one with `setShared`.
    static DiagnosticLogBuffer &shared();
    /// Installs `buffer` as the shared one (not owned); nullptr returns to the default.
    static void setShared(DiagnosticLogBuffer *buffer);

    void add(const QString &level, const QString &category, const QString &message,
        const std::optional<ErrorInfo> &error = {});
    /// `add` for a message that has already been through `DiagnosticRedaction::redact`.
    void addRedacted(const QString &level, const QString &category, const QString &redactedMessage,
        const std::optional<ErrorInfo> &error = {});
    [[nodiscard]] QList<DiagnosticLogEntry> snapshot() const;
    /// Empties the ring (the disk log is not touched).
    void clear();
    /// Waits for an `add` in progress and for every disk write queued before the call.
    void flushSync();

    void setVerbose(bool on);
    [[nodiscard]] bool isVerboseActive();
    [[nodiscard]] bool shouldCapture(const QString &level);

    /// Rank of a level word: debug 0, info 1, warn 2, error 3, anything else 1.
    [[nodiscard]] static int levelRank(const QString &level);

    [[nodiscard]] DiagnosticDiskLog *diskLog() const { return m_deps.diskLog; }

private:
    void record(const QString &level, const QString &category, const QString &redactedMessage,
        const std::optional<ErrorInfo> &error);
    void setVerboseLocked(bool on);
    /// The stored window: enabled and not yet expired.
    [[nodiscard]] bool verboseWindowOpen() const;

    Dependencies m_deps;
    mutable std::mutex m_lock;
    std::deque<DiagnosticLogEntry> m_entries;
    std::mutex m_verboseLock;
    std::atomic<int> m_minRank;
};

} // namespace quorvane

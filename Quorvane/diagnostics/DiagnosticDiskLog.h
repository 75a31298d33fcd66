#pragma once

#include "Quorvane/diagnostics/DiagnosticLogEntry.h"

#include "platform/Clock.h"
#include "platform/SerialQueue.h"

#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace quorvane {

/// The persistent copy of the diagnostic log: one JSON line per entry in "Quorvane-diag.log",
/// rotated at 10 MiB into "Quorvane-diag-<time>.log" archives, of which the two newest younger
/// than seven days are kept. All file work runs on one serial queue.
class DiagnosticDiskLog
{
public:
    static constexpr std::int64_t maxFileBytes = 10'485'760;
    /// While archiving fails the active file keeps growing, up to this size; later entries are
    /// dropped until an archive move works again.
    static constexpr std::int64_t maxActiveFileBytes = 2 * maxFileBytes;
    /// After a failed archive move, the next try waits this long (writes do not retry it).
    static constexpr std::chrono::seconds rotationRetryDelay { 60 };
    static constexpr int maxFiles = 2;
    static constexpr double retentionDays = 7.0;
    static inline const QString activeFileName = QStringLiteral("Quorvane-diag.log");

    /// A log in `logDir` (created 0700 when missing). Opening happens on the queue, so
    /// construction touches no file.
    DiagnosticDiskLog(QString logDir, const platform::Clock &clock);
    ~DiagnosticDiskLog();
    DiagnosticDiskLog(const DiagnosticDiskLog &) = delete;
    DiagnosticDiskLog &operator=(const DiagnosticDiskLog &) = delete;

    /// The app's log in $XDG_STATE_HOME/Quorvane (~/.local/state/Quorvane).
    static DiagnosticDiskLog &shared();
    [[nodiscard]] static QString defaultLogDir();

    /// Queues the entry and returns at once.
    void write(const DiagnosticLogEntry &entry);
    /// The last `limit` decodable entries of the active file, oldest first. Waits for the queue;
    /// never call it from the queue itself.
    [[nodiscard]] QList<DiagnosticLogEntry> recentLines(int limit);
    /// Removes the active file and every archive, after the entries queued before the call; the
    /// entries after it start a new file. Waits for the queue; never call it from the queue itself.
    void eraseFiles();

    [[nodiscard]] platform::SerialQueue &queue() { return m_queue; }
    [[nodiscard]] const QString &logDir() const { return m_logDir; }
    [[nodiscard]] QString activeFilePath() const;

private:
    void openFile();
    void writeSync(const DiagnosticLogEntry &entry);
    void rotateIfNeeded();
    void rotateNow();
    void pruneOldFiles();
    bool openHandle();
    void closeHandle();

    QString m_logDir;
    QString m_activeFile;
    const platform::Clock &m_clock;
    int m_fd = -1;
    // Set after a failed archive move: no new try before this time. Queue only.
    std::optional<platform::TimePoint> m_rotationRetryAt;
    platform::SerialQueue m_queue;
};

} // namespace quorvane

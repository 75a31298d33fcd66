/*
 * Keeps the most recent captured log entries in a mutex-guarded deque and forwards each one to the
 * system log and the disk log. add redacts the message, shouldCapture checks the level against an
 * atomic floor, and record stamps, stores and forwards the entry. The floor drops to debug only
 * while a verbose window stored in the defaults, an enabled flag plus an expiry in seconds since
 * 1970, is open; setVerbose writes that window. A lapsed window is switched off lazily, by the
 * constructor or by shouldCapture through isVerboseActive. shared returns an installed buffer, or
 * else a never-destroyed default built over AppServices.
 */
#include "Quorvane/diagnostics/DiagnosticLogBuffer.h"

#include "Quorvane/diagnostics/AppServices.h"
#include "Quorvane/diagnostics/DiagnosticDiskLog.h"
#include "Quorvane/diagnostics/DiagnosticRedaction.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/IsoJson.h"
#include "platform/SystemLog.h"

#include <QDateTime>

#include <unistd.h>

namespace quorvane {

namespace {

// These match levelRank; the floor only ever holds debug (0) or info (1).
constexpr int debugRank = 0;
constexpr int infoRank = 1;

const QString subsystem = QStringLiteral("dev.trelvo.quorvane");
const QString osLogCategory = QStringLiteral("diagnostics");

// Set by setShared; a destructor clears it only while it still points at the dying buffer.
std::atomic<DiagnosticLogBuffer *> installedShared { nullptr };

// Warn maps to the default type, and any unknown word maps to info.
platform::SystemLogType systemLogType(const QString &level)
{
    if (level == QLatin1String("error"))
        return platform::SystemLogType::Error;
    if (level == QLatin1String("warn"))
        return platform::SystemLogType::Default;
    if (level == QLatin1String("debug"))
        return platform::SystemLogType::Debug;
    return platform::SystemLogType::Info;
}

} // namespace

DiagnosticLogBuffer::DiagnosticLogBuffer(Dependencies deps)
    : m_deps(deps)
    , m_minRank(infoRank)
{
    // The window may still be open from an earlier run; a lapsed one is switched off here.
    const bool enabled = m_deps.defaults->boolValue(verboseEnabledKey);
    const double expiry = m_deps.defaults->doubleValue(verboseExpiryKey);
    // Example: with an expiry of 1000.0 and a clock at 999.5, debug capture resumes; at 1000.0 or
    // later the stored flag is cleared and the floor stays at info.
    if (enabled && expiry > m_deps.clock->nowSecondsSince1970())
        m_minRank = debugRank;
    else if (enabled)
        m_deps.defaults->setValue(verboseEnabledKey, false);
}

DiagnosticLogBuffer::~DiagnosticLogBuffer()
{
    DiagnosticLogBuffer *self = this;
    // Compare-exchange leaves a different installed buffer in place, so destroying one buffer
    // cannot uninstall another.
    installedShared.compare_exchange_strong(self, nullptr);
}

DiagnosticLogBuffer &DiagnosticLogBuffer::shared()
{
    // The installed pointer is checked on every call, so setShared takes effect even after the
    // fallback was built.
    if (DiagnosticLogBuffer *installed = installedShared.load())
        return *installed;
    // Never destroyed: threads may log during exit.
    static auto *fallback = new DiagnosticLogBuffer(Dependencies {
        &AppServices::defaults(),
        &AppServices::clock(),
        &AppServices::systemLog(),
        &DiagnosticDiskLog::shared(),
    });
    return *fallback;
}

void DiagnosticLogBuffer::setShared(DiagnosticLogBuffer *buffer)
{
    installedShared.store(buffer);
}

int DiagnosticLogBuffer::levelRank(const QString &level)
{
    if (level == QLatin1String("debug"))
        return 0;
    if (level == QLatin1String("info"))
        return 1;
    if (level == QLatin1String("warn"))
        return 2;
    if (level == QLatin1String("error"))
        return 3;
    // Unknown words rank as info, so they are kept at the default floor.
    return 1;
}

bool DiagnosticLogBuffer::shouldCapture(const QString &level)
{
    // While the floor is info, this skips the defaults entirely; only a debug floor with a lapsed
    // window reaches the locked path.
    if (m_minRank.load() == debugRank && !isVerboseActive()) {
        // Decided again under the lock: a window the user opened since the read above must not be
        // closed by this stale answer.
        std::lock_guard lock(m_verboseLock);
        if (!verboseWindowOpen())
            m_minRank = infoRank;
    }
    // Example: with the floor at info (1), warn (2) passes and debug (0) is dropped.
    return levelRank(level) >= m_minRank.load();
}

bool DiagnosticLogBuffer::verboseWindowOpen() const
{
    return m_deps.defaults->boolValue(verboseEnabledKey)
        && m_deps.defaults->doubleValue(verboseExpiryKey) > m_deps.clock->nowSecondsSince1970();
}

void DiagnosticLogBuffer::add(
    const QString &level, const QString &category, const QString &message, const std::optional<ErrorInfo> &error)
{
    // Redaction runs only after the level passes, so dropped entries are never redacted.
    if (shouldCapture(level))
        record(level, category, DiagnosticRedaction::redact(message), error);
}

void DiagnosticLogBuffer::addRedacted(const QString &level, const QString &category, const QString &redactedMessage,
    const std::optional<ErrorInfo> &error)
{
    if (shouldCapture(level))
        record(level, category, redactedMessage, error);
}

void DiagnosticLogBuffer::record(const QString &level, const QString &category, const QString &redactedMessage,
    const std::optional<ErrorInfo> &error)
{
    DiagnosticLogEntry entry;
    entry.msg = redactedMessage;
    // The timestamp comes from the injected clock, so a fixed test clock gives fixed stamps.
    entry.ts = platform::IsoJson::formatDateWithMilliseconds(platform::toDateTime(m_deps.clock->now()));
    entry.level = level;
    entry.category = category;
    if (error) {
        entry.exceptionType = error->typeName;
        // The error description is redacted even through addRedacted, which skips redacting only
        // the message.
        entry.exceptionMessage = DiagnosticRedaction::redact(error->description);
    }
    {
        std::lock_guard lock(m_lock);
        m_entries.push_back(entry);
        // The oldest entries fall out first: with a capacity of 200, the 201st push drops the
        // first entry.
        while (m_entries.size() > static_cast<std::size_t>(capacity))
            m_entries.pop_front();
    }
    // The system log and disk writes happen after the ring lock is released.
    const auto type = systemLogType(level);
    // A null system log is skipped, as is one that reports this subsystem and type disabled.
    if (m_deps.systemLog && m_deps.systemLog->isEnabled(subsystem, osLogCategory, type)) {
        m_deps.systemLog->write(
            subsystem, osLogCategory, type, QLatin1Char('[') + category + QStringLiteral("] ") + entry.msg);
    }
    // The disk log gets the entry without the category prefix and queues it on its serial queue.
    if (m_deps.diskLog)
        m_deps.diskLog->write(entry);
}

QList<DiagnosticLogEntry> DiagnosticLogBuffer::snapshot() const
{
    std::lock_guard lock(m_lock);
    // Copies under the lock, oldest first, so the caller gets a consistent view.
    return QList<DiagnosticLogEntry>(m_entries.begin(), m_entries.end());
}

void DiagnosticLogBuffer::clear()
{
    std::lock_guard lock(m_lock);
    m_entries.clear();
}

void DiagnosticLogBuffer::flushSync()
{
    // A crash inside `add` on this very thread still holds the lock: give up waiting rather
    // than hang the dying process.
    for (int attempt = 0; attempt < 2000; ++attempt) {
        // Succeeds once no add holds the ring lock; 2000 tries about 1 ms apart bound the wait to
        // roughly two seconds.
        if (m_lock.try_lock()) {
            m_lock.unlock();
            break;
        }
        usleep(1000);
    }
    // Then waits for the disk writes already queued, including any from the add that was waited
    // on.
    if (m_deps.diskLog)
        m_deps.diskLog->queue().flush();
}

void DiagnosticLogBuffer::setVerbose(bool on)
{
    std::lock_guard lock(m_verboseLock);
    setVerboseLocked(on);
}

// The caller holds m_verboseLock, so both keys and the floor change together for every reader
// under that lock.
void DiagnosticLogBuffer::setVerboseLocked(bool on)
{
    const platform::TimePoint now = m_deps.clock->now();
    if (on) {
        m_deps.defaults->setValue(verboseEnabledKey, true);
        // Example: with the clock at 1000.0 seconds, the stored expiry is 87400.0.
        m_deps.defaults->setValue(
            verboseExpiryKey, std::chrono::duration<double>(now.time_since_epoch()).count() + verboseWindowSeconds);
        m_minRank = debugRank;
    } else {
        m_deps.defaults->setValue(verboseEnabledKey, false);
        m_deps.defaults->setValue(verboseExpiryKey, 0.0);
        m_minRank = infoRank;
    }
    if (m_deps.diskLog) {
        DiagnosticLogEntry entry;
        // This marker goes only to the disk log, not the ring or the system log, and its stamp
        // uses formatDate rather than the millisecond form.
        entry.ts = platform::IsoJson::formatDate(platform::toDateTime(now));
        entry.level = QStringLiteral("info");
        entry.category = QStringLiteral("diagnostics");
        entry.msg = on ? QStringLiteral("Verbose diagnostics enabled (24-h window)")
                       : QStringLiteral("Verbose diagnostics disabled");
        m_deps.diskLog->write(entry);
    }
}

bool DiagnosticLogBuffer::isVerboseActive()
{
    // The unlocked checks answer the common cases; only a lapsed window takes the lock.
    if (!m_deps.defaults->boolValue(verboseEnabledKey))
        return false;
    if (m_deps.defaults->doubleValue(verboseExpiryKey) > m_deps.clock->nowSecondsSince1970())
        return true;
    // Lapsed. Check again under the lock: the user may have just reopened the window on another
    // thread, and that fresh choice must not be overwritten.
    std::lock_guard lock(m_verboseLock);
    if (!m_deps.defaults->boolValue(verboseEnabledKey))
        return false;
    if (m_deps.defaults->doubleValue(verboseExpiryKey) > m_deps.clock->nowSecondsSince1970())
        return true;
    // Closing the lapsed window also writes a disabled marker to disk and resets the floor to
    // info.
    setVerboseLocked(false);
    return false;
}

} // namespace quorvane

#include "Quorvane/diagnostics/DiagnosticDiskLog.h"

#include "Quorvane/diagnostics/AppServices.h"
#include "platform/Clock.h"
#include "platform/IsoJson.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quorvane {

namespace {

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

} // namespace

DiagnosticDiskLog::DiagnosticDiskLog(QString logDir, const platform::Clock &clock)
    : m_logDir(std::move(logDir))
    , m_activeFile(QDir(m_logDir).filePath(activeFileName))
    , m_clock(clock)
    , m_queue(QStringLiteral("dev.trelvo.quorvane.disklog"))
{
    m_queue.async([this]() { openFile(); });
}

DiagnosticDiskLog::~DiagnosticDiskLog()
{
    m_queue.shutdown();
    closeHandle();
}

DiagnosticDiskLog &DiagnosticDiskLog::shared()
{
    // Never destroyed: crash handlers and late loggers may still reach it during exit.
    static auto *instance = new DiagnosticDiskLog(defaultLogDir(), AppServices::clock());
    return *instance;
}

QString DiagnosticDiskLog::defaultLogDir()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/Quorvane");
}

QString DiagnosticDiskLog::activeFilePath() const
{
    return m_activeFile;
}

void DiagnosticDiskLog::write(const DiagnosticLogEntry &entry)
{
    m_queue.async([this, entry]() { writeSync(entry); });
}

QList<DiagnosticLogEntry> DiagnosticDiskLog::recentLines(int limit)
{
    QList<DiagnosticLogEntry> result;
    m_queue.sync([&]() {
        if (m_fd >= 0)
            ::fsync(m_fd);
        QFile file(m_activeFile);
        if (!file.open(QIODevice::ReadOnly))
            return;
        const QByteArray bytes = file.readAll();
        QList<QByteArray> pieces = bytes.split('\n');
        pieces.removeIf([](const QByteArray &piece) { return piece.isEmpty(); });
        const qsizetype keep = std::min<qsizetype>(std::max(limit, 0), pieces.size());
        for (qsizetype i = pieces.size() - keep; i < pieces.size(); ++i) {
            if (auto entry = DiagnosticLogEntry::fromJsonLine(pieces[i]))
                result.append(*entry);
        }
    });
    return result;
}

void DiagnosticDiskLog::eraseFiles()
{
    m_queue.sync([this]() {
        closeHandle();
        QDir dir(m_logDir);
        const QStringList names = dir.entryList(
            { activeFileName, QStringLiteral("Quorvane-diag-*.log") }, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
        for (const QString &name : names)
            ::unlink(QFile::encodeName(dir.filePath(name)).constData());
        m_rotationRetryAt.reset();
        openHandle();
    });
}

void DiagnosticDiskLog::openFile()
{
    QDir().mkpath(m_logDir);
    ::chmod(QFile::encodeName(m_logDir).constData(), 0700);
    pruneOldFiles();
    rotateIfNeeded();
    if (m_fd < 0)
        openHandle();
}

bool DiagnosticDiskLog::openHandle()
{
    // Append mode: another instance writing the same file (a relaunch overlapping this one) adds
    // its lines after ours instead of overwriting them from a stale offset.
    m_fd = ::open(QFile::encodeName(m_activeFile).constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0)
        return false;
    // A crash can leave the last line half written: end it, so that the next entry starts a line
    // of its own instead of being glued to the torn one and lost with it.
    struct stat info {
    };
    char last = '\n';
    if (::fstat(m_fd, &info) == 0 && info.st_size > 0 && ::pread(m_fd, &last, 1, info.st_size - 1) == 1 && last != '\n')
        writeAll(m_fd, QByteArrayLiteral("\n"));
    return true;
}

void DiagnosticDiskLog::closeHandle()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void DiagnosticDiskLog::writeSync(const DiagnosticLogEntry &entry)
{
    QByteArray line = entry.toJsonLine();
    if (line.isEmpty())
        return;
    line.append('\n');
    if (m_fd >= 0) {
        struct stat info {
        };
        // Archiving keeps failing: stop the file from growing without bound.
        const bool full = ::fstat(m_fd, &info) == 0 && info.st_size + line.size() > maxActiveFileBytes;
        if (!full)
            writeAll(m_fd, line);
    }
    rotateIfNeeded();
}

void DiagnosticDiskLog::rotateIfNeeded()
{
    struct stat info {
    };
    if (::stat(QFile::encodeName(m_activeFile).constData(), &info) != 0)
        return;
    if (info.st_size < maxFileBytes)
        return;
    if (m_rotationRetryAt && m_clock.now() < *m_rotationRetryAt)
        return;
    rotateNow();
}

void DiagnosticDiskLog::rotateNow()
{
    closeHandle();
    QString stamp = platform::IsoJson::formatDateWithMilliseconds(platform::toDateTime(m_clock.now()));
    stamp.replace(QLatin1Char(':'), QLatin1Char('-'));
    stamp.replace(QLatin1Char('.'), QLatin1Char('-'));
    const QString archive = QDir(m_logDir).filePath(QStringLiteral("Quorvane-diag-") + stamp + QStringLiteral(".log"));
    // When the move fails the active file keeps its lines and is appended to again; starting a
    // new empty file over it would throw the unarchived log away. The move is tried again after a
    // delay, not on every write.
    if (::rename(QFile::encodeName(m_activeFile).constData(), QFile::encodeName(archive).constData()) == 0)
        m_rotationRetryAt.reset();
    else
        m_rotationRetryAt = m_clock.now() + rotationRetryDelay;
    openHandle();
    pruneOldFiles();
}

void DiagnosticDiskLog::pruneOldFiles()
{
    QDir dir(m_logDir);
    if (!dir.exists())
        return;
    struct Candidate {
        QString path;
        qint64 modifiedMs; // distant past when unknown
        bool regular;
    };
    std::vector<Candidate> listing;
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    for (const QString &name : names) {
        if (name.startsWith(QLatin1Char('.')) || name == activeFileName)
            continue;
        const QString path = dir.filePath(name);
        struct stat info {
        };
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
            listing.push_back({ path, std::numeric_limits<qint64>::min(), false });
            continue;
        }
        const qint64 ms = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
        listing.push_back({ path, ms, S_ISREG(info.st_mode) });
    }
    const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now().time_since_epoch()).count();
    const qint64 cutoff = nowMs - static_cast<qint64>(retentionDays * 86400.0 * 1000.0);

    // Only regular files are ever removed: a folder or link someone put here is not ours.
    const auto removeFile = [](const Candidate &c) {
        if (c.regular)
            ::unlink(QFile::encodeName(c.path).constData());
    };
    for (const Candidate &c : listing) {
        if (c.modifiedMs < cutoff)
            removeFile(c);
    }
    std::stable_sort(listing.begin(), listing.end(),
        [](const Candidate &a, const Candidate &b) { return a.modifiedMs < b.modifiedMs; });
    if (listing.size() > static_cast<std::size_t>(maxFiles)) {
        const std::size_t excess = listing.size() - maxFiles;
        for (std::size_t i = 0; i < excess; ++i)
            removeFile(listing[i]);
    }
}

} // namespace quorvane

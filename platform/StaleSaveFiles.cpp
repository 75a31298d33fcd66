#include "platform/StaleSaveFiles.h"

#include "platform/AtomicFile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <optional>

namespace quorvane::platform {

namespace {

// Removes the save leftovers of `file` beside it, those modified after `cutoff` (if any) kept.
int removeBeside(const QFileInfo &file, const std::optional<QDateTime> &cutoff)
{
    QDir folder = file.dir();
    int removed = 0;
    const QFileInfoList candidates = folder.entryInfoList(
        { file.fileName() + QStringLiteral(".*") }, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &candidate : candidates) {
        if (!AtomicFile::isLeftoverName(candidate.fileName(), file.fileName())
            || (cutoff && candidate.lastModified().toUTC() > *cutoff))
            continue;
        if (folder.remove(candidate.fileName()))
            ++removed;
    }
    return removed;
}

// The file saves of `filePath` write to, when its links lead to another one: a save writes beside
// it, and that is where one cut short leaves its temporary file.
std::optional<QFileInfo> linkedTarget(const QString &filePath)
{
    const auto target = AtomicFile::targetOf(filePath);
    if (!target)
        return std::nullopt;
    const QFileInfo named(filePath);
    const QFileInfo written(*target);
    if (written.fileName() == named.fileName() && written.dir().canonicalPath() == named.dir().canonicalPath())
        return std::nullopt;
    return written;
}

} // namespace

int removeStaleSaveFiles(const QString &filePath, std::chrono::seconds minimumAge)
{
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addSecs(-minimumAge.count());
    int removed = removeBeside(QFileInfo(filePath), cutoff);
    if (const auto written = linkedTarget(filePath))
        removed += removeBeside(*written, cutoff);
    return removed;
}

int removeSaveFilesWhereLinksLead(const QString &filePath)
{
    const auto written = linkedTarget(filePath);
    return written ? removeBeside(*written, std::nullopt) : 0;
}

} // namespace quorvane::platform

#include "platform/StaleSaveFiles.h"

#include "platform/AtomicFile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace quorvane::platform {

namespace {

int removeBeside(const QFileInfo &file, const QDateTime &cutoff)
{
    QDir folder = file.dir();
    int removed = 0;
    const QFileInfoList candidates = folder.entryInfoList(
        { file.fileName() + QStringLiteral(".*") }, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &candidate : candidates) {
        if (!AtomicFile::isLeftoverName(candidate.fileName(), file.fileName())
            || candidate.lastModified().toUTC() > cutoff)
            continue;
        if (folder.remove(candidate.fileName()))
            ++removed;
    }
    return removed;
}

} // namespace

int removeStaleSaveFiles(const QString &filePath, std::chrono::seconds minimumAge)
{
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addSecs(-minimumAge.count());
    const QFileInfo named(filePath);
    int removed = removeBeside(named, cutoff);
    // A save writes beside the file a link leads to: that is where one cut short leaves its
    // temporary file.
    const auto target = AtomicFile::targetOf(filePath);
    if (!target)
        return removed;
    const QFileInfo written(*target);
    if (written.fileName() != named.fileName() || written.dir().canonicalPath() != named.dir().canonicalPath())
        removed += removeBeside(written, cutoff);
    return removed;
}

} // namespace quorvane::platform

#include "platform/StaleSaveFiles.h"

#include "platform/AtomicFile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace quorvane::platform {

int removeStaleSaveFiles(const QString &filePath, std::chrono::seconds minimumAge)
{
    const QFileInfo target(filePath);
    QDir folder = target.dir();
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addSecs(-minimumAge.count());
    int removed = 0;
    const QFileInfoList candidates = folder.entryInfoList(
        { target.fileName() + QStringLiteral(".*") }, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &candidate : candidates) {
        if (!AtomicFile::isLeftoverName(candidate.fileName(), target.fileName())
            || candidate.lastModified().toUTC() > cutoff)
            continue;
        if (folder.remove(candidate.fileName()))
            ++removed;
    }
    return removed;
}

} // namespace quorvane::platform

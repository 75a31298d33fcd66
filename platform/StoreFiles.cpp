#include "platform/StoreFiles.h"

#include <QDir>
#include <QFileInfo>

namespace quorvane::platform {

int removeStoreFiles(const QString &filePath)
{
    const QFileInfo target(filePath);
    QDir folder = target.dir();
    const QString name = target.fileName();
    int removed = 0;
    const QFileInfoList candidates
        = folder.entryInfoList({ name, name + QStringLiteral(".*") }, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &candidate : candidates) {
        if (folder.remove(candidate.fileName()))
            ++removed;
    }
    return removed;
}

} // namespace quorvane::platform

#include "platform/StoreFiles.h"

#include "platform/AtomicFile.h"
#include "platform/StaleSaveFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace quorvane::platform {

int removeStoreFiles(const QString &filePath, const QString &keptCopySuffix)
{
    const QFileInfo target(filePath);
    QDir folder = target.dir();
    const QString name = target.fileName();
    const QRegularExpression keptCopy(QStringLiteral("^") + QRegularExpression::escape(name) + QStringLiteral("(?:")
        + keptCopySuffix + QStringLiteral(")$"));
    int removed = 0;
    const QFileInfoList candidates
        = folder.entryInfoList({ name, name + QStringLiteral(".*") }, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &candidate : candidates) {
        const QString candidateName = candidate.fileName();
        const bool ours = candidateName == name || AtomicFile::isLeftoverName(candidateName, name)
            || (!keptCopySuffix.isEmpty() && keptCopy.match(candidateName).hasMatch());
        if (ours && folder.remove(candidateName))
            ++removed;
    }
    // Through a link the saves write beside the file it leads to; what they left there goes too
    // (the file itself, the user's, stays with its link).
    removed += removeSaveFilesWhereLinksLead(filePath);
    return removed;
}

} // namespace quorvane::platform

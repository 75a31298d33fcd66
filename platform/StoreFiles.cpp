#include "platform/StoreFiles.h"

#include "platform/AtomicFile.h"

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
    const auto written = AtomicFile::targetOf(filePath);
    if (!written)
        return removed;
    const QFileInfo reached(*written);
    QDir targetFolder = reached.dir();
    if (reached.fileName() == name && targetFolder.canonicalPath() == folder.canonicalPath())
        return removed;
    const QFileInfoList leftovers = targetFolder.entryInfoList(
        { reached.fileName() + QStringLiteral(".*") }, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &leftover : leftovers) {
        if (AtomicFile::isLeftoverName(leftover.fileName(), reached.fileName())
            && targetFolder.remove(leftover.fileName()))
            ++removed;
    }
    return removed;
}

} // namespace quorvane::platform

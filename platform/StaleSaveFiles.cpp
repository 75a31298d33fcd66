#include "platform/StaleSaveFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace quorvane::platform {

int removeStaleSaveFiles(const QString &filePath, std::chrono::seconds minimumAge)
{
    const QFileInfo target(filePath);
    QDir folder = target.dir();
    const QRegularExpression temporaryName(
        QStringLiteral("^") + QRegularExpression::escape(target.fileName()) + QStringLiteral("\\.[A-Za-z0-9]{6}$"));
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addSecs(-minimumAge.count());
    int removed = 0;
    const QFileInfoList candidates = folder.entryInfoList(
        { target.fileName() + QStringLiteral(".??????") }, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &candidate : candidates) {
        if (!temporaryName.match(candidate.fileName()).hasMatch() || candidate.lastModified().toUTC() > cutoff)
            continue;
        if (folder.remove(candidate.fileName()))
            ++removed;
    }
    return removed;
}

} // namespace quorvane::platform

#include "platform/StaleSaveFiles.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>

using namespace quorvane;

namespace {

void makeFile(const QString &path, qint64 ageSeconds)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.flush();
    ASSERT_TRUE(
        file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-ageSeconds), QFileDevice::FileModificationTime));
}

} // namespace

using StaleSaveFilesTest = test::TempDirTest;

// Only what an interrupted save leaves behind goes: the store's own file, its backups and kept
// copies, other files and a save still under way (a fresh temporary) stay.
TEST_F(StaleSaveFilesTest, RemovesOnlyOldTemporariesOfThatFile)
{
    struct Row {
        const char *name;
        qint64 ageSeconds;
        bool removed;
    } rows[] = {
        { "history.json.AbC123", 3600, true },
        { "history.json.zzzzzz", 61, true },
        { "history.json", 3600, false },
        { "history.json.Fresh1", 5, false },
        { "history.json.bak.1714564800", 3600, false },
        { "history.json.unreadable", 3600, false },
        { "history.json.AbC12", 3600, false },
        { "history.json.AbC1234", 3600, false },
        { "history.json.Ab-123", 3600, false },
        { "vocabulary.json.AbC123", 3600, false },
        { "xhistory.json.AbC123", 3600, false },
    };
    for (const Row &row : rows)
        makeFile(filePath(QString::fromLatin1(row.name)), row.ageSeconds);
    ASSERT_TRUE(QDir().mkpath(filePath(QStringLiteral("history.json.Folder"))));

    EXPECT_EQ(platform::removeStaleSaveFiles(filePath(QStringLiteral("history.json"))), 2);
    for (const Row &row : rows)
        EXPECT_EQ(QFile::exists(filePath(QString::fromLatin1(row.name))), !row.removed) << row.name;
    EXPECT_TRUE(QFileInfo(filePath(QStringLiteral("history.json.Folder"))).isDir());
}

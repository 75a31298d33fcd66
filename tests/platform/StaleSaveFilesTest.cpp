#include "platform/StaleSaveFiles.h"
#include "platform/StoreFiles.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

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

// Only what an interrupted save of this app left behind goes: its temporary files of that file,
// a minute old. The store's own file, its backups and kept copies, a user's copies (whatever their
// names), what other programs left (Qt's saves name theirs like a user's copy), other files and a
// save still under way (a fresh temporary) stay.
TEST_F(StaleSaveFilesTest, RemovesOnlyOldTemporariesOfThisAppsSavesOfThatFile)
{
    struct Row {
        const char *name;
        qint64 ageSeconds;
        bool removed;
    } rows[] = {
        { "history.json.quorvane-save-AbC123", 3600, true },
        { "history.json.quorvane-save-zzzzzz", 61, true },
        { "history.json.quorvane-save-Fresh1", 5, false },
        { "history.json", 3600, false },
        { "history.json.backup", 3600, false },
        { "history.json.before", 3600, false },
        { "history.json.2024v1", 3600, false },
        { "history.json.AbC123", 3600, false },
        { "history.json.bak", 3600, false },
        { "history.json.bak.1714564800", 3600, false },
        { "history.json.unreadable", 3600, false },
        { "history.json.quorvane-save-AbC1234", 3600, false },
        { "vocabulary.json.quorvane-save-AbC123", 3600, false },
        { "xhistory.json.quorvane-save-AbC123", 3600, false },
    };
    for (const Row &row : rows)
        makeFile(filePath(QString::fromLatin1(row.name)), row.ageSeconds);
    ASSERT_TRUE(QDir().mkpath(filePath(QStringLiteral("history.json.quorvane-save-Folder"))));

    EXPECT_EQ(platform::removeStaleSaveFiles(filePath(QStringLiteral("history.json"))), 2);
    for (const Row &row : rows)
        EXPECT_EQ(QFile::exists(filePath(QString::fromLatin1(row.name))), !row.removed) << row.name;
    EXPECT_TRUE(QFileInfo(filePath(QStringLiteral("history.json.quorvane-save-Folder"))).isDir());
}

// Clearing a store's data removes the file, the copies the store made of an unreadable one and the
// leftovers of its saves, whatever their age; a user's own copies stay.
TEST_F(StaleSaveFilesTest, ClearingAStoreRemovesWhatItKeptButNoCopyOfTheUsers)
{
    struct Row {
        const char *name;
        bool removed;
    } rows[] = {
        { "history.json", true },
        { "history.json.bak.1714564800", true },
        { "history.json.quorvane-save-AbC123", true },
        { "history.json.backup", false },
        { "history.json.bak", false },
        { "history.json.bak.mine", false },
        { "history.json.AbC123", false },
        { "history-deletes.json", false },
    };
    for (const Row &row : rows)
        makeFile(filePath(QString::fromLatin1(row.name)), 5);

    EXPECT_EQ(
        platform::removeStoreFiles(filePath(QStringLiteral("history.json")), QStringLiteral("\\.bak\\.[0-9]+")), 3);
    for (const Row &row : rows)
        EXPECT_EQ(QFile::exists(filePath(QString::fromLatin1(row.name))), !row.removed) << row.name;
}

// Through a link the saves write beside the file it leads to: there the start removes the old
// temporaries of that file's saves (here a relative link in a data folder that is itself a link),
// and so does clearing the store, which keeps the file and its link. Beside the link's own name
// the old ones go too; a fresh one, a user's copy, another file's leftover and what lies beside
// where the link's text would lead if read against the way the path is spelled all stay.
TEST_F(StaleSaveFilesTest, ThroughALinkTheLeftoversBesideTheFileItLeadsToGo)
{
    const QDir root(path());
    ASSERT_TRUE(root.mkpath(QStringLiteral("real/Quorvane")));
    ASSERT_TRUE(root.mkpath(QStringLiteral("real/Sync")));
    ASSERT_TRUE(root.mkpath(QStringLiteral("Sync")));
    ASSERT_TRUE(QFile::link(QStringLiteral("real/Quorvane"), filePath(QStringLiteral("Quorvane"))));
    ASSERT_TRUE(
        QFile::link(QStringLiteral("../Sync/history.json"), filePath(QStringLiteral("real/Quorvane/history.json"))));
    makeFile(filePath(QStringLiteral("real/Sync/history.json")), 3600);
    struct Row {
        const char *name;
        qint64 ageSeconds;
        bool removedAtStart;
        bool removedWhenCleared;
    } rows[] = {
        { "real/Sync/history.json.quorvane-save-Old111", 3600, true, true },
        { "real/Sync/history.json.quorvane-save-Fresh1", 5, false, true },
        { "real/Quorvane/history.json.quorvane-save-Old222", 3600, true, true },
        { "real/Sync/history.json.backup", 3600, false, false },
        { "real/Sync/vocabulary.json.quorvane-save-Old333", 3600, false, false },
        { "Sync/history.json.quorvane-save-Old444", 3600, false, false },
    };
    for (const Row &row : rows)
        makeFile(filePath(QString::fromLatin1(row.name)), row.ageSeconds);

    const QString history = filePath(QStringLiteral("Quorvane/history.json"));
    EXPECT_EQ(platform::removeStaleSaveFiles(history), 2);
    for (const Row &row : rows)
        EXPECT_EQ(QFile::exists(filePath(QString::fromLatin1(row.name))), !row.removedAtStart) << row.name;

    EXPECT_EQ(platform::removeStoreFiles(history, QStringLiteral("\\.bak\\.[0-9]+")), 1);
    for (const Row &row : rows)
        EXPECT_EQ(QFile::exists(filePath(QString::fromLatin1(row.name))), !row.removedWhenCleared) << row.name;
    EXPECT_TRUE(QFileInfo(filePath(QStringLiteral("real/Quorvane/history.json"))).isSymLink());
    EXPECT_TRUE(QFile::exists(filePath(QStringLiteral("real/Sync/history.json"))));
}

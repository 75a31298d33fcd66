// The stores' files kept elsewhere through links, as after a home moved to another disk: the data
// folder is a link, and each store's file in it a relative link into a synchronised folder. Every
// store reads and writes the file the kernel reaches through the links, keeps the links, and its
// start removes there what saves cut short left, and nothing of the user's.
#include "Quorvane/dictation/VocabularyStore.h"
#include "Quorvane/history/PendingRemoteDeletes.h"
#include "Quorvane/history/TranscriptHistory.h"
#include "tests/Quorvane/history/HistoryTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

using namespace quorvane;
using namespace quorvane::test;

namespace {

const QStringList kStoreFiles { TranscriptHistory::fileName, PendingRemoteDeletes::fileName,
    PendingRemoteDeletes::ownersFileName, QStringLiteral("vocabulary.json") };

/// The stores over `folder`, as the app builds them; each goes with its last write on disk.
struct Stores {
    explicit Stores(const QString &folder)
        : history(defaults, time, folder)
        , deletes(folder)
        , vocabulary(QDir(folder).filePath(QStringLiteral("vocabulary.json")), time,
              [](const QString &, const QVariantMap &) {})
    { }
    /// What each holds, in one line per store.
    [[nodiscard]] QStringList contents() const
    {
        QStringList texts;
        for (const TranscriptHistory::Item &item : history.items())
            texts.append(item.text);
        QStringList words;
        for (const VocabularyStore::Entry &entry : vocabulary.entries())
            words.append(entry.correct);
        QStringList owned(deletes.owners().keyBegin(), deletes.owners().keyEnd());
        owned.sort();
        return { texts.join(u','), deletes.idsFor(QStringLiteral("acct-A")).join(u','), owned.join(u','),
            words.join(u',') };
    }
    void change(const QString &word)
    {
        history.insert(makeItem(word, 0));
        deletes.add({ word }, QStringLiteral("acct-A"));
        deletes.setOwner({ word }, QStringLiteral("acct-A"));
        vocabulary.add(QString(), word);
    }

    platform::InMemoryDefaults defaults;
    platform::FakeTime time;
    TranscriptHistory history;
    PendingRemoteDeletes deletes;
    VocabularyStore vocabulary;
};

void age(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
}

/// Every path below `folder` whose name holds `part`, links not followed.
QStringList namesBelow(const QString &folder, const QString &part)
{
    QStringList found;
    QDirIterator it(
        folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).fileName().contains(part))
            found.append(path);
    }
    return found;
}

using StoresThroughLinksTest = TempDirTest;

} // namespace

TEST_F(StoresThroughLinksTest, EachStoreWritesWhereItsLinksLeadAndItsStartCleansUpThere)
{
    // disk/Sync holds the files; data -> disk/Quorvane, and disk/Quorvane/<file> -> ../Sync/<file>.
    // Read as text against the way the path is spelled, such a link would lead to "Sync" beside
    // "data", which exists too.
    const QDir root(path());
    for (const char *folder : { "disk/Quorvane", "disk/Sync", "Sync" })
        ASSERT_TRUE(root.mkpath(QString::fromLatin1(folder)));
    const QString synced = root.filePath(QStringLiteral("disk/Sync"));
    {
        Stores first(synced);
        first.change(QStringLiteral("first"));
    }
    ASSERT_TRUE(QFile::link(QStringLiteral("disk/Quorvane"), root.filePath(QStringLiteral("data"))));
    QStringList leftovers;
    QStringList copies;
    for (const QString &name : kStoreFiles) {
        ASSERT_TRUE(
            QFile::link(QStringLiteral("../Sync/") + name, root.filePath(QStringLiteral("disk/Quorvane/") + name)));
        // Saves cut short long ago, and a copy the user made.
        leftovers.append(QDir(synced).filePath(name + QStringLiteral(".quorvane-save-Cut123")));
        copies.append(QDir(synced).filePath(name + QStringLiteral(".backup")));
    }
    for (const QString &file : leftovers + copies) {
        ASSERT_TRUE(writeAll(file, "{\"cut\": "));
        age(file);
    }

    const QString data = root.filePath(QStringLiteral("data"));
    {
        Stores second(data);
        EXPECT_EQ(second.contents().join(u'|').toStdString(), "first|first|first|first");
        for (const QString &file : leftovers)
            EXPECT_FALSE(QFileInfo::exists(file)) << qPrintable(file);
        for (const QString &file : copies)
            EXPECT_TRUE(QFileInfo::exists(file)) << qPrintable(file);
        second.change(QStringLiteral("second"));
    }
    for (const QString &name : kStoreFiles)
        EXPECT_TRUE(QFileInfo(root.filePath(QStringLiteral("disk/Quorvane/") + name)).isSymLink()) << qPrintable(name);
    EXPECT_EQ(QDir(root.filePath(QStringLiteral("Sync")))
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                  .join(u' ')
                  .toStdString(),
        "")
        << "written beside the way the path is spelled";
    EXPECT_EQ(namesBelow(path(), QStringLiteral(".quorvane-save-")).join(u' ').toStdString(), "");

    Stores third(data);
    EXPECT_EQ(third.contents().join(u'|').toStdString(), "second,first|first,second|first,second|second,first");
}

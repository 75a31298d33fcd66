#include "platform/AtomicFile.h"
#include "tests/support/SmallFilesystem.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <unistd.h>

using quorvane::platform::AtomicFile;
using quorvane::test::SmallFilesystem;

namespace {

constexpr auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

/// Opens, writes and commits; the first failure's text, empty when the file was replaced.
QString save(const QString &path, const QByteArray &bytes)
{
    AtomicFile file(path, kOwnerOnly);
    return file.open() && file.write(bytes) && file.commit() ? QString() : file.errorString();
}

/// The names in `folder` but a full disk's filler.
QStringList namesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
}

/// The temporary files of saves anywhere below `folder`, links not followed.
QStringList leftoversBelow(const QString &folder)
{
    QStringList found;
    QDirIterator it(
        folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains(QStringLiteral(".quorvane-save-")))
            found.append(path);
    }
    return found;
}

/// A disk whose flush fails with `error` (an I/O error of a network or FUSE filesystem), or, for
/// EINVAL and EOPNOTSUPP, a filesystem that cannot flush a file at all.
class FlushFailingFile : public AtomicFile
{
public:
    FlushFailingFile(const QString &path, int error)
        : AtomicFile(path, kOwnerOnly)
        , m_error(error)
    { }
    int flushes = 0;

protected:
    int flushToDisk(int) override
    {
        ++flushes;
        errno = m_error;
        return -1;
    }

private:
    int m_error;
};

} // namespace

using AtomicFileTest = quorvane::test::TempDirTest;

// The whole new contents or the old file, untouched: while a save runs only its temporary file of
// the app's own naming is there beside the file; once it is committed the file holds the bytes,
// readable by the owner only, and nothing is left beside it. A file reached through a link is
// replaced where it is, and the link stays.
TEST_F(AtomicFileTest, ReplacesTheFileWholeThroughATemporaryFileOfItsOwnName)
{
    const QString target = filePath(QStringLiteral("history.json"));
    ASSERT_TRUE(writeAll(target, "old"));
    {
        AtomicFile file(target, kOwnerOnly);
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write("new "));
        ASSERT_TRUE(file.write("bytes"));
        const QStringList during = namesIn(path());
        ASSERT_EQ(during.size(), 2) << during.join(u' ').toStdString();
        const QString temporary = during.at(during.at(0) == QStringLiteral("history.json") ? 1 : 0);
        EXPECT_TRUE(AtomicFile::isLeftoverName(temporary, QStringLiteral("history.json"))) << temporary.toStdString();
        EXPECT_EQ(readAll(target), "old");
        ASSERT_TRUE(file.commit()) << file.errorString().toStdString();
    }
    EXPECT_EQ(readAll(target), "new bytes");
    EXPECT_EQ(QFile::permissions(target) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
        kOwnerOnly);
    EXPECT_EQ(namesIn(path()), QStringList { QStringLiteral("history.json") });

    // Not committed: the file stays, the temporary file goes.
    {
        AtomicFile file(target, kOwnerOnly);
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write("abandoned"));
    }
    EXPECT_EQ(readAll(target), "new bytes");
    EXPECT_EQ(namesIn(path()), QStringList { QStringLiteral("history.json") });

    const QString elsewhere = filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const QString real = QDir(elsewhere).filePath(QStringLiteral("history.json"));
    ASSERT_TRUE(writeAll(real, "real"));
    const QString link = filePath(QStringLiteral("linked.json"));
    ASSERT_TRUE(QFile::link(real, link));
    EXPECT_EQ(save(link, "through the link"), QString());
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readAll(real), "through the link");
}

// A step that fails (a full disk at any point of the write, no folder, a folder in the file's
// place) leaves the file exactly as it was and no temporary file behind, and says why; once there
// is room, the same save replaces the file. Measured on Qt 6.4's QSaveFile, a short file on a full
// disk was committed empty: every size here must fail whole.
TEST_F(AtomicFileTest, AStepThatFailsLeavesTheFileAsItWasAndNothingBesideIt)
{
    QUORVANE_SKIP_WITHOUT_SMALL_FILESYSTEMS();
    SmallFilesystem disk(filePath(QStringLiteral("disk")), 64 * 1024);
    ASSERT_TRUE(disk.isMounted());
    const QString target = QDir(disk.path()).filePath(QStringLiteral("history.json"));
    const QByteArray old = QByteArray("[\"the history as it was\"]").repeated(40);
    ASSERT_EQ(save(target, old), QString());

    for (const qsizetype size : { 1, 3000, 4096, 17'000, 100'000 }) {
        SCOPED_TRACE(size);
        const QByteArray bytes(size, 'n');
        ASSERT_TRUE(disk.fill());
        const QString error = save(target, bytes);
        EXPECT_TRUE(error.contains(QStringLiteral("No space left on device"))) << error.toStdString();
        EXPECT_EQ(readAll(target), old);
        disk.makeRoom();
        EXPECT_EQ(namesIn(disk.path()), QStringList { QStringLiteral("history.json") });
        if (size < disk.freeBytes()) {
            EXPECT_EQ(save(target, bytes), QString());
            EXPECT_EQ(readAll(target), bytes);
            ASSERT_EQ(save(target, old), QString());
        }
    }

    const QString folderInTheWay = QDir(disk.path()).filePath(QStringLiteral("vocabulary.json"));
    ASSERT_TRUE(QDir().mkpath(folderInTheWay));
    EXPECT_NE(save(folderInTheWay, "words"), QString());
    EXPECT_TRUE(QFileInfo(folderInTheWay).isDir());
    EXPECT_NE(save(QDir(disk.path()).filePath(QStringLiteral("missing/history.json")), "x"), QString());
    EXPECT_EQ(
        namesIn(disk.path()), (QStringList { QStringLiteral("history.json"), QStringLiteral("vocabulary.json") }));
}

// A flush that fails (an I/O error of a network or FUSE filesystem, no room that such a filesystem
// finds only now) leaves the old file byte for byte and no temporary file; only a filesystem that
// cannot flush a file at all (EINVAL, EOPNOTSUPP) has it replaced without.
TEST_F(AtomicFileTest, AFailedFlushLeavesTheOldFileAndNothingBesideIt)
{
    const struct {
        int error;
        bool replaced;
    } rows[] = { { EIO, false }, { ENOSPC, false }, { EDQUOT, false }, { EINVAL, true }, { EOPNOTSUPP, true } };
    const QString target = filePath(QStringLiteral("history.json"));
    const QByteArray old = "[\"the history as it was\"]";
    for (const auto &row : rows) {
        SCOPED_TRACE(strerror(row.error));
        ASSERT_EQ(save(target, old), QString());
        FlushFailingFile file(target, row.error);
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write("the new history"));
        EXPECT_EQ(file.commit(), row.replaced);
        EXPECT_EQ(file.flushes, 1);
        EXPECT_EQ(readAll(target), row.replaced ? QByteArray("the new history") : old);
        if (!row.replaced) {
            EXPECT_TRUE(file.errorString().startsWith(QStringLiteral("Could not flush")))
                << file.errorString().toStdString();
        }
        EXPECT_EQ(namesIn(path()), QStringList { QStringLiteral("history.json") });
    }
}

// Links are followed as the kernel follows them: a relative link from the folder it really is in
// (here through a linked data folder, where reading its text against the way the path is spelled
// would lead to a "Sync" folder beside the link of the data folder), through chains of relative and
// absolute links. A link to a file not made yet has it made where it leads; a link into a missing
// folder, or links in a loop, fail the save. Every link stays, and nothing is left anywhere.
TEST_F(AtomicFileTest, AFileReachedThroughLinksIsReplacedWhereTheKernelLeads)
{
    struct Row {
        const char *name;
        std::vector<const char *> folders;
        std::vector<const char *> files;
        // Each link's path and text; "@" at the start of a text stands for the row's folder.
        std::vector<std::pair<const char *, const char *>> links;
        const char *saved;
        const char *holder; // the file that then holds the bytes; none: the save fails
        const char *untouched = nullptr; // a folder that stays empty
    };
    const Row rows[] = {
        { "a relative link in a linked data folder", { "real/Quorvane", "real/Sync", "Sync" },
            { "real/Sync/history.json" },
            { { "Quorvane", "real/Quorvane" }, { "real/Quorvane/history.json", "../Sync/history.json" } },
            "Quorvane/history.json", "real/Sync/history.json", "Sync" },
        { "a chain of relative and absolute links", { "elsewhere" }, { "elsewhere/history.json" },
            { { "history.json", "chain.json" }, { "chain.json", "@/elsewhere/history.json" } }, "history.json",
            "elsewhere/history.json" },
        { "a link to a file not made yet", { "Sync" }, {}, { { "history.json", "Sync/history.json" } }, "history.json",
            "Sync/history.json" },
        { "a link into a missing folder", {}, {}, { { "history.json", "Gone/history.json" } }, "history.json",
            nullptr },
        { "links in a loop", {}, {}, { { "history.json", "loop.json" }, { "loop.json", "history.json" } },
            "history.json", nullptr },
    };
    int index = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QDir root(filePath(QStringLiteral("row%1").arg(index++)));
        ASSERT_TRUE(QDir().mkpath(root.path()));
        for (const char *folder : row.folders)
            ASSERT_TRUE(root.mkpath(QString::fromUtf8(folder)));
        for (const char *file : row.files)
            ASSERT_TRUE(writeAll(root.filePath(QString::fromUtf8(file)), "old"));
        for (const auto &[link, text] : row.links) {
            const QString target = QString::fromUtf8(text).replace(QLatin1Char('@'), root.path());
            ASSERT_EQ(::symlink(QFile::encodeName(target).constData(),
                          QFile::encodeName(root.filePath(QString::fromUtf8(link))).constData()),
                0);
        }
        const QString saved = root.filePath(QString::fromUtf8(row.saved));
        const QString error = save(saved, "new");
        EXPECT_EQ(error.isEmpty(), row.holder != nullptr) << error.toStdString();
        if (row.holder) {
            EXPECT_EQ(readAll(root.filePath(QString::fromUtf8(row.holder))), "new");
            EXPECT_EQ(readAll(saved), "new");
        }
        for (const auto &[link, text] : row.links)
            EXPECT_TRUE(QFileInfo(root.filePath(QString::fromUtf8(link))).isSymLink()) << link;
        EXPECT_EQ(leftoversBelow(root.path()).join(u' ').toStdString(), "");
        EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("Gone"))));
        if (row.untouched) {
            EXPECT_EQ(namesIn(root.filePath(QString::fromUtf8(row.untouched))).join(u' ').toStdString(), "")
                << "written beside the way the path is spelled";
        }
    }
}

// Only the names this class gives its temporary files are its leftovers: a user's copies of a
// file, and the names other programs (Qt's own saves) give theirs, are not.
TEST(AtomicFileNames, OnlyItsOwnTemporaryNamesAreLeftovers)
{
    struct Row {
        const char *name;
        bool leftover;
    } rows[] = {
        { "history.json.quorvane-save-AbC123", true },
        { "history.json.quorvane-save-000000", true },
        { "history.json", false },
        { "history.json.backup", false },
        { "history.json.before", false },
        { "history.json.2024v1", false },
        { "history.json.AbC123", false },
        { "history.json.bak.1714567890", false },
        { "history.json.quorvane-save-AbC12", false },
        { "history.json.quorvane-save-AbC1234", false },
        { "history.json.quorvane-save-Ab-123", false },
        { "vocabulary.json.quorvane-save-AbC123", false },
        { "xhistory.json.quorvane-save-AbC123", false },
    };
    for (const Row &row : rows) {
        EXPECT_EQ(
            AtomicFile::isLeftoverName(QString::fromLatin1(row.name), QStringLiteral("history.json")), row.leftover)
            << row.name;
    }
}

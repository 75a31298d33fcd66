/*
 * Exercises the login item that keeps the app's XDG autostart desktop entry in a given folder.
 * execValue quotes the executable path into the entry's Exec line and execTarget reads it back.
 * status compares that path with the item's executable and reads the entry's switches to report
 * enabled, switched off, missing or not registered. The cases cover the round trip, hand edits,
 * links, an unwritable folder and a full disk.
 */
#include "platform/linux/XdgAutostartLoginItem.h"
#include "tests/support/SmallFilesystem.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace quorvane::platform;

namespace {

class XdgAutostartLoginItemTest : public quorvane::test::TempDirTest
{
protected:
    // An executable file at `name` inside the temp dir.
    QString makeExecutable(const QString &name)
    {
        // Writes a one-line shell script that only its owner may read, write and run, and returns
        // its full path.
        QFile file(filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return file.fileName();
    }
    QString autostartDir() const { return filePath(QStringLiteral("config/autostart")); }
    QByteArray entry() const
    {
        QFile file(autostartDir() + QStringLiteral("/dev.trelvo.quorvane.desktop"));
        // A missing or unreadable entry reads as empty bytes, which is how its removal is checked.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

} // namespace

TEST(XdgAutostartExec, QuotesEveryCharacterThatCouldChangeTheCommand)
{
    // Each stored value quotes the path and adds --background: % is doubled, a quote, dollar or
    // backtick gets two backslashes before it, and one backslash becomes four.
    struct Case {
        const char *path;
        const char *stored;
    } cases[] = {
        { "/usr/bin/quorvane", R"("/usr/bin/quorvane" --background)" },
        { "/home/a b/Quorvane", R"("/home/a b/Quorvane" --background)" },
        { "/opt/100%/q", R"("/opt/100%%/q" --background)" },
        { R"(/x/"q"$HOME`id`)", R"("/x/\\"q\\"\\$HOME\\`id\\`" --background)" },
        { R"(/x/back\slash)", R"("/x/back\\\\slash" --background)" },
    };
    for (const auto &c : cases) {
        const auto stored = XdgAutostartLoginItem::execValue(QString::fromUtf8(c.path));
        ASSERT_TRUE(stored) << c.path;
        EXPECT_EQ(*stored, QString::fromUtf8(c.stored)) << c.path;
        // execTarget must undo execValue exactly, so the registered path can be compared with the
        // executable.
        EXPECT_EQ(XdgAutostartLoginItem::execTarget(*stored), QString::fromUtf8(c.path)) << c.path;
    }
    // A path with a newline, or an empty one, is refused rather than stored.
    EXPECT_FALSE(XdgAutostartLoginItem::execValue(QStringLiteral("/x/new\nline")));
    EXPECT_FALSE(XdgAutostartLoginItem::execValue(QString()));
    // An unquoted value is read up to its first space, and a quote that never closes gives no
    // target.
    EXPECT_EQ(XdgAutostartLoginItem::execTarget(QStringLiteral("quorvane --background")), QStringLiteral("quorvane"));
    EXPECT_FALSE(XdgAutostartLoginItem::execTarget(QStringLiteral("\"/unterminated")));
}

TEST_F(XdgAutostartLoginItemTest, RegisterUnregisterRoundTrip)
{
    // The name has a space and a %u that would otherwise be read as a field code; the Exec line
    // checked below expects it quoted with % doubled.
    const QString exe = makeExecutable(QStringLiteral("Quo rvane %u"));
    XdgAutostartLoginItem item(autostartDir(), exe);
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
    EXPECT_TRUE(item.unregisterItem().ok); // nothing to remove is fine

    ASSERT_TRUE(item.registerItem().ok);
    EXPECT_EQ(item.status(), LoginItem::Status::enabled);
    const QByteArray text = entry();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(text.contains("\nType=Application\n"));
    EXPECT_TRUE(text.contains("\nExec=\"" + exe.toUtf8().replace("%", "%%") + "\" --background\n"));

    ASSERT_TRUE(item.unregisterItem().ok);
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
    EXPECT_TRUE(entry().isEmpty());
}

// A path with a quote or a backslash reads back as the registered executable, so a launch does
// not take its own entry for someone else's and register it again.
TEST_F(XdgAutostartLoginItemTest, PathsWithQuotesAndBackslashesReadBackAsRegistered)
{
    for (const QString &name :
        { QStringLiteral("say \"hi\""), QStringLiteral("back\\slash"), QStringLiteral("both \" and \\ $x") }) {
        // Enabled shows that the stored Exec line was parsed back to exactly this path.
        XdgAutostartLoginItem item(autostartDir(), makeExecutable(name));
        ASSERT_TRUE(item.registerItem().ok) << name.toStdString();
        EXPECT_EQ(item.status(), LoginItem::Status::enabled) << name.toStdString();
    }
}

TEST_F(XdgAutostartLoginItemTest, StatusOfEntriesChangedOutsideTheApp)
{
    const QString exe = makeExecutable(QStringLiteral("quorvane"));
    XdgAutostartLoginItem item(autostartDir(), exe);
    ASSERT_TRUE(item.registerItem().ok);

    // Replaces the entry's whole content, as an edit made outside the app would.
    const auto rewrite = [&](const QByteArray &content) {
        QFile file(autostartDir() + QStringLiteral("/dev.trelvo.quorvane.desktop"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    };
    const QByteArray base = entry();
    // An entry marked Hidden is switched off, which status reports as needing approval rather than
    // as unregistered.
    rewrite(base + "Hidden=true\n");
    EXPECT_EQ(item.status(), LoginItem::Status::requiresApproval);
    // Registering writes X-GNOME-Autostart-enabled=true, so swapping it for false switches the
    // entry off in the same way.
    rewrite(QByteArray(base).replace("X-GNOME-Autostart-enabled=true", "X-GNOME-Autostart-enabled=false"));
    EXPECT_EQ(item.status(), LoginItem::Status::requiresApproval);
    rewrite(base);
    EXPECT_EQ(item.status(), LoginItem::Status::enabled);

    // Registering again (the user's toggle) replaces a switched-off entry.
    rewrite(base + "Hidden=true\n");
    ASSERT_TRUE(item.registerItem().ok);
    EXPECT_EQ(item.status(), LoginItem::Status::enabled);

    // With the executable gone the entry points at nothing, which status reports as notFound.
    QFile::remove(exe);
    EXPECT_EQ(item.status(), LoginItem::Status::notFound);
}

// An entry kept with the user's other settings through links (the autostart folder a link, the
// entry in it a relative link): registering writes the file the links lead to and keeps them, and
// removes there what a registration cut short left long ago, and no copy of the user's.
TEST_F(XdgAutostartLoginItemTest, AnEntryKeptThroughLinksIsWrittenWhereTheyLeadAndCleanedUpThere)
{
    const QDir root(path());
    for (const char *folder : { "config", "dotfiles/autostart", "dotfiles/entries", "config/entries" })
        ASSERT_TRUE(root.mkpath(QString::fromLatin1(folder)));
    // Both links are relative: config/autostart leads to dotfiles/autostart, and the entry there
    // leads into dotfiles/entries.
    ASSERT_TRUE(QFile::link(QStringLiteral("../dotfiles/autostart"), autostartDir()));
    ASSERT_TRUE(QFile::link(QStringLiteral("../entries/dev.trelvo.quorvane.desktop"),
        root.filePath(QStringLiteral("dotfiles/autostart/dev.trelvo.quorvane.desktop"))));
    // Resolved from where the entry link sits, ../entries means dotfiles/entries; resolved from
    // the spelled path config/autostart it would mean config/entries, which exists so that a wrong
    // write would show.
    const QString target = root.filePath(QStringLiteral("dotfiles/entries/dev.trelvo.quorvane.desktop"));
    // A leftover named with the suffix of an interrupted save, and an unrelated copy, both dated
    // an hour back so they count as old.
    const QString cutShort = target + QStringLiteral(".quorvane-save-Cut123");
    const QString copy = target + QStringLiteral(".backup");
    for (const QString &file : { cutShort, copy }) {
        QFile written(file);
        ASSERT_TRUE(written.open(QIODevice::WriteOnly));
        written.write("[Desktop");
        written.flush();
        ASSERT_TRUE(
            written.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
    }

    XdgAutostartLoginItem item(autostartDir(), makeExecutable(QStringLiteral("quorvane")));
    ASSERT_TRUE(item.registerItem().ok);
    EXPECT_EQ(item.status(), LoginItem::Status::enabled);
    EXPECT_TRUE(QFileInfo(root.filePath(QStringLiteral("dotfiles/autostart/dev.trelvo.quorvane.desktop"))).isSymLink());
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().startsWith("[Desktop Entry]\n"));
    // Only the leftover of the cut-short save is removed, and the user's copy stays.
    EXPECT_FALSE(QFileInfo::exists(cutShort));
    EXPECT_TRUE(QFileInfo::exists(copy));
    EXPECT_EQ(QDir(root.filePath(QStringLiteral("config/entries"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList())
        << "written beside the way the path is spelled";
}

TEST_F(XdgAutostartLoginItemTest, UnwritableFolderIsAFailureNotACrash)
{
    // A file where the folder should be.
    QFile blocker(filePath(QStringLiteral("config")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    XdgAutostartLoginItem item(autostartDir(), makeExecutable(QStringLiteral("q")));
    const auto result = item.registerItem();
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.errorDescription.isEmpty());
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
}

// On a full disk registering fails, as its caller is told, and the entry is as it was (here one
// the user switched off, which must not turn into an empty entry that reads as registered); once
// there is room, registering writes the whole entry.
TEST_F(XdgAutostartLoginItemTest, OnAFullDiskRegisteringFailsAndLeavesTheEntryAsItWas)
{
    using quorvane::test::SmallFilesystem;
    QUORVANE_SKIP_WITHOUT_SMALL_FILESYSTEMS();
    // Mounts a 32 KiB filesystem at the autostart folder so it can be filled on demand.
    SmallFilesystem disk(autostartDir(), 32 * 1024);
    ASSERT_TRUE(disk.isMounted());
    XdgAutostartLoginItem item(autostartDir(), makeExecutable(QStringLiteral("quorvane")));
    ASSERT_TRUE(item.registerItem().ok);
    {
        QFile file(autostartDir() + QStringLiteral("/dev.trelvo.quorvane.desktop"));
        ASSERT_TRUE(file.open(QIODevice::Append));
        // Switches the entry off by hand, the state the failed write must leave alone.
        file.write("Hidden=true\n");
    }
    const QByteArray switchedOff = entry();

    ASSERT_TRUE(disk.fill());
    const auto refused = item.registerItem();
    EXPECT_FALSE(refused.ok);
    // The caller is told the system's own reason for the failure.
    EXPECT_TRUE(refused.errorDescription.contains(QStringLiteral("No space left on device")))
        << refused.errorDescription.toStdString();
    // The entry is byte for byte what it was, not truncated or half written, so it still reads as
    // switched off.
    EXPECT_EQ(entry(), switchedOff);
    EXPECT_EQ(item.status(), LoginItem::Status::requiresApproval);

    disk.makeRoom();
    ASSERT_TRUE(item.registerItem().ok);
    EXPECT_EQ(item.status(), LoginItem::Status::enabled);
    // Once there is room the new entry replaces the switched-off one entirely, Hidden line
    // included.
    EXPECT_FALSE(entry().contains("Hidden"));
}

/*
 * Tests InstanceFolder::locate, which picks the folder that a running copy and later starts share,
 * using a directory tree built under a temporary directory: a runtime root standing for /run/user,
 * and a home. Each test builds folders, links and modes with the fixture's helpers. It then calls
 * locate with an environment and a Places value naming the uid, runtime root and home. Finally it
 * checks either the chosen path and its mode, or the one-sentence problem that locate returns.
 * Table-driven tests rebuild the tree before each row, because rows share the fixture's directory
 * and a leftover folder or link would change the next row's outcome.
 */
#include "platform/linux/InstanceFolder.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

using quorvane::platform::InstanceFolder;

namespace {

class InstanceFolderTest : public quorvane::test::TempDirTest
{
public:
    // Every test starts with an empty runtime root and a home of mode 0755, so no test finds a
    // session folder unless it makes one.
    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(runtimeRoot()));
        makeFolder(home(), 0755);
    }

    [[nodiscard]] QString file(const QString &name) const { return filePath(name); }
    [[nodiscard]] QString runtimeRoot() const { return filePath(QStringLiteral("run/user")); }
    [[nodiscard]] QString home() const { return filePath(QStringLiteral("home/me")); }
    // The per-user folder under the runtime root is named by the numeric uid, e.g. run/user/1000
    // for uid 1000, the same uid that places() passes to locate.
    [[nodiscard]] QString runtimeFolder() const { return runtimeRoot() + QStringLiteral("/%1").arg(::getuid()); }
    [[nodiscard]] QString homeFolder() const { return home() + QLatin1Char('/') + InstanceFolder::homeFolder; }
    // Places takes the uid, runtime root and home in that order; later tests build their own
    // Places to change one field at a time.
    [[nodiscard]] InstanceFolder::Places places() const { return { ::getuid(), runtimeRoot(), home() }; }

    // mkpath applies the process umask, so chmod afterwards sets the exact mode a row needs, such
    // as 0700, 0755 or 01777.
    static void makeFolder(const QString &path, mode_t mode)
    {
        ASSERT_TRUE(QDir().mkpath(path));
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    }
    // Creates the link's parent folders first, because making a symbolic link fails when the
    // directory that should hold it does not exist.
    static void makeLink(const QString &target, const QString &link)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(link).absolutePath()));
        ASSERT_TRUE(QFile::link(target, link));
    }
};

} // namespace

TEST_F(InstanceFolderTest, TheSessionFolderWhenItIsTheUsersOwnElseAPrivateFolderInTheHome)
{
    // Each row arranges the runtime side only and states whether locate should fall back to the
    // private folder in the home.
    const struct Case {
        const char *name;
        std::function<void(InstanceFolderTest &)> arrange;
        bool inHome; // else the session's runtime folder
    } cases[] = {
        { "the session's folder", [](InstanceFolderTest &t) { makeFolder(t.runtimeFolder(), 0700); }, false },
        { "no session folder", [](InstanceFolderTest &) {}, true },
        { "a session folder open to others", [](InstanceFolderTest &t) { makeFolder(t.runtimeFolder(), 0755); }, true },
        { "a link in the session folder's place",
            [](InstanceFolderTest &t) {
                // A private folder reached through a link standing where run/user/<uid> should be
                // must not count as the session folder, so locate falls back to the home.
                makeFolder(t.file(QStringLiteral("elsewhere")), 0700);
                makeLink(t.file(QStringLiteral("elsewhere")), t.runtimeFolder());
            },
            true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removing and remaking both trees for each row keeps a folder or link from an earlier row
        // from deciding this one.
        QDir(runtimeRoot()).removeRecursively();
        QDir(home()).removeRecursively();
        QDir(filePath(QStringLiteral("elsewhere"))).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(runtimeRoot()));
        makeFolder(home(), 0755);
        c.arrange(*this);

        // An empty environment leaves locate to choose only from places().
        const auto choice = InstanceFolder::locate({}, places());
        ASSERT_TRUE(choice.usable()) << qPrintable(choice.problem);
        EXPECT_EQ(choice.path, c.inHome ? homeFolder() : runtimeFolder());
        struct stat info {
        };
        // lstat rather than stat, so a symbolic link at the chosen path shows up as a link instead
        // of as the folder it points to.
        ASSERT_EQ(::lstat(QFile::encodeName(choice.path).constData(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        // Whichever place is chosen, the folder must be exactly 0700, with no group or other bits.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
}

TEST_F(InstanceFolderTest, TwoStartsMeetWhetherOrNotTheirEnvironmentNamesARuntimeFolder)
{
    // A browser may start the link handler without the session's XDG_RUNTIME_DIR, or with another.
    makeFolder(filePath(QStringLiteral("xdg-runtime")), 0700);
    // The first start names a different runtime folder through XDG_RUNTIME_DIR; the second has an
    // empty environment.
    QProcessEnvironment session;
    session.insert(QStringLiteral("XDG_RUNTIME_DIR"), filePath(QStringLiteral("xdg-runtime")));
    const QProcessEnvironment fromTheBrowser;
    // With and without a private session folder, both starts must reach the same path, so the
    // environment variable cannot move the choice away from places().
    for (const bool sessionFolder : { true, false }) {
        SCOPED_TRACE(sessionFolder);
        // Only the session folder is removed between passes; whatever locate made in the home
        // stays, and both starts must still agree.
        QDir(runtimeFolder()).removeRecursively();
        if (sessionFolder)
            makeFolder(runtimeFolder(), 0700);
        const auto first = InstanceFolder::locate(session, places());
        const auto second = InstanceFolder::locate(fromTheBrowser, places());
        ASSERT_TRUE(first.usable()) << qPrintable(first.problem);
        EXPECT_EQ(first.path, second.path);
    }
}

TEST_F(InstanceFolderTest, AFolderThatIsNotPrivateStopsTheStartWithOneSentence)
{
    // Padding the home with /deeper until it reaches at least 120 characters makes a socket path
    // inside the instance folder longer than a Unix socket address can hold (108 bytes on Linux).
    QString longHome = home();
    while (longHome.size() < 120)
        longHome += QStringLiteral("/deeper");
    const struct Case {
        const char *name;
        std::function<void(InstanceFolderTest &)> arrange;
        InstanceFolder::Places places;
        const char *says;
    } cases[] = {
        { "a link planted in the folder's place",
            [](InstanceFolderTest &t) {
                makeFolder(t.file(QStringLiteral("elsewhere")), 0700);
                // The link stands in the instance folder's own place and points at a private
                // folder, yet it must still be refused.
                makeLink(t.file(QStringLiteral("elsewhere")), t.homeFolder());
            },
            places(), "is a symbolic link" },
        { "a folder open to others", [](InstanceFolderTest &t) { makeFolder(t.homeFolder(), 0777); }, places(),
            "is not private" },
        // Every folder here was made by the test's user, so for this uid each belongs to another.
        { "folders of another user", [](InstanceFolderTest &t) { makeFolder(t.homeFolder(), 0700); },
            { ::getuid() + 1, runtimeRoot(), home() }, "belongs to another user" },
        { "a socket path over the system's limit", [](InstanceFolderTest &) {}, { ::getuid(), runtimeRoot(), longHome },
            "longer than the system allows" },
        { "no home", [](InstanceFolderTest &) {}, { ::getuid(), runtimeRoot(), QString() }, "no home folder" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(home()).removeRecursively();
        makeFolder(home(), 0755);
        c.arrange(*this);
        // Each row passes its own Places rather than the fixture's, so a row can swap in another
        // uid, an over-long home or no home at all.
        const auto choice = InstanceFolder::locate({}, c.places);
        EXPECT_FALSE(choice.usable());
        EXPECT_TRUE(choice.problem.startsWith(QStringLiteral("Quorvane cannot start: "))) << qPrintable(choice.problem);
        EXPECT_TRUE(choice.problem.contains(QLatin1String(c.says))) << qPrintable(choice.problem);
        // One sentence here means the text ends in a period and contains no period followed by a
        // space.
        EXPECT_TRUE(choice.problem.endsWith(QLatin1Char('.')) && !choice.problem.contains(QStringLiteral(". ")))
            << "one sentence: " << qPrintable(choice.problem);
    }
}

TEST_F(InstanceFolderTest, TheOverrideIsCheckedLikeAnyFolder)
{
    makeFolder(runtimeFolder(), 0700);
    QProcessEnvironment environment;
    // The override names a folder that does not exist yet; locate creates it and returns the same
    // path.
    environment.insert(InstanceFolder::overrideVariable, filePath(QStringLiteral("chosen")));
    const auto created = InstanceFolder::locate(environment, places());
    ASSERT_TRUE(created.usable()) << qPrintable(created.problem);
    EXPECT_EQ(created.path, filePath(QStringLiteral("chosen")));

    // Even a link to the user's own private runtime folder is refused when the link is the
    // override itself, and a relative override is refused outright.
    makeLink(runtimeFolder(), filePath(QStringLiteral("link")));
    environment.insert(InstanceFolder::overrideVariable, filePath(QStringLiteral("link")));
    EXPECT_TRUE(InstanceFolder::locate(environment, places()).problem.contains(QStringLiteral("symbolic link")));
    environment.insert(InstanceFolder::overrideVariable, QStringLiteral("relative/folder"));
    EXPECT_FALSE(InstanceFolder::locate(environment, places()).usable());
}

// Whoever can change a folder above the instance folder can swap what lies below it for a folder
// of their own: each one from the home down, where its links lead, must be the user's (or root's)
// and closed to others' writes. A link to a folder of the user's own is fine.
TEST_F(InstanceFolderTest, EveryFolderFromTheHomeDownIsTheUsersAlone)
{
    const QString elsewhere = file(QStringLiteral("elsewhere"));
    // The app's folder above the instance folder; rows replace it, or its .local ancestor, with
    // links.
    const QString quorvane = home() + QStringLiteral("/.local/state/Quorvane");
    // Only root can give a folder to another user; elsewhere that row cannot be set up.
    const auto giveAway = [](const QString &path) {
        // 4242 is only an id other than the test user's; chown to it works only as root, so
        // elsewhere the arrange step returns false and the row is skipped.
        return ::geteuid() == 0 && ::chown(QFile::encodeName(path).constData(), 4242, 4242) == 0;
    };
    const struct Case {
        const char *name;
        std::function<bool()> arrange; // false: the row cannot be set up by this user
        // When true, locate runs under umask 0002, which would leave the folders it creates
        // group-writable unless locate sets their modes itself.
        bool laxUmask;
        const char *says; // null: usable
        QString madeIn; // where the instance folder is made, when usable
    } cases[] = {
        { "the app's folder a link to another user's folder",
            [&]() {
                makeFolder(elsewhere, 0755);
                makeLink(elsewhere, quorvane);
                return giveAway(elsewhere);
            },
            false, "/.local/state/Quorvane above its instance folder belongs to another user", {} },
        { "the app's folder a link to a folder anyone may change",
            [&]() {
                // 01777 is world-writable with the sticky bit, and the expected message quotes it
                // as mode 777, showing only the permission bits.
                makeFolder(elsewhere, 01777);
                makeLink(elsewhere, quorvane);
                return true;
            },
            false, "/.local/state/Quorvane above its instance folder can be changed by other users (mode 777)", {} },
        { "a home its group may change", [&]() { return ::chmod(QFile::encodeName(home()).constData(), 0775) == 0; },
            false, "can be changed by other users (mode 775)", {} },
        { "~/.local a link to the user's own folder",
            [&]() {
                // A link to a private folder of the user's own is allowed, so locate must build
                // the rest of the path under the link's target.
                makeFolder(elsewhere + QStringLiteral("/.local"), 0700);
                makeLink(elsewhere + QStringLiteral("/.local"), home() + QStringLiteral("/.local"));
                return true;
            },
            false, nullptr, elsewhere + QStringLiteral("/.local/state/Quorvane/instance") },
        { "the folders it makes itself, under a umask that opens them to the group", [] { return true; }, true, nullptr,
            homeFolder() },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(home()).removeRecursively();
        QDir(elsewhere).removeRecursively();
        // Here the home is 0700, not SetUp's 0755, so only the row under test breaks the chain of
        // folders.
        makeFolder(home(), 0700);
        if (!c.arrange()) {
            std::cout << "[ SKIPPED ] row \"" << c.name << "\": only root can set it up\n";
            continue;
        }
        // umask returns the previous mask, which is restored right after locate so later rows and
        // tests keep their own.
        const mode_t umask = ::umask(c.laxUmask ? 0002 : 0022);
        const auto choice = InstanceFolder::locate({}, places());
        ::umask(umask);
        if (c.says) {
            EXPECT_FALSE(choice.usable());
            EXPECT_TRUE(choice.problem.startsWith(QStringLiteral("Quorvane cannot start: ")))
                << qPrintable(choice.problem);
            EXPECT_TRUE(choice.problem.contains(QLatin1String(c.says))) << qPrintable(choice.problem);
            // When a row is refused, nothing may have been created through the link, so no
            // instance folder appears under elsewhere.
            EXPECT_FALSE(QFileInfo::exists(elsewhere + QStringLiteral("/instance")));
            continue;
        }
        ASSERT_TRUE(choice.usable()) << qPrintable(choice.problem);
        EXPECT_EQ(choice.path, homeFolder());
        // Canonical paths resolve links, so in the ~/.local row the folder is found under
        // elsewhere while the returned path still reads through the home.
        EXPECT_EQ(QFileInfo(choice.path).canonicalFilePath(), QFileInfo(c.madeIn).canonicalFilePath());
        // Walks from the instance folder up to, but not including, the home; stat follows the
        // .local link, so it checks the link's target.
        for (QString folder = choice.path; folder != home(); folder = QFileInfo(folder).path()) {
            struct stat info {
            };
            ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
            EXPECT_EQ(info.st_mode & 0077, 0u) << qPrintable(folder);
        }
    }
    // elsewhere lies outside the home, so it is removed once after the last row.
    QDir(elsewhere).removeRecursively();
}

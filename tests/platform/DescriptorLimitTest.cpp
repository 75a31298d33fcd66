#include "platform/linux/DescriptorLimit.h"
#include "platform/linux/DesktopUrlOpener.h"
#include "platform/linux/OriginalLimitUrlHandler.h"
#include "platform/linux/ProcessAppRelauncher.h"
#include "tests/support/EndsWithTheTest.h"
#include "tests/support/RecordingUrlHandler.h"
#include "tests/support/RunTask.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <optional>

#include <sys/resource.h>

using quorvane::platform::DescriptorLimit;
using quorvane::test::waitUntil;

namespace {

rlimit currentLimit()
{
    rlimit limit {};
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    return limit;
}

/// What `ulimit -Sn` says in a program started now.
QByteArray softLimitSeenByAChild()
{
    QProcess shell;
    quorvane::test::endWithTheTest(shell);
    shell.start(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), QStringLiteral("ulimit -Sn") });
    EXPECT_TRUE(shell.waitForFinished(10000));
    return shell.readAllStandardOutput().trimmed();
}

class DescriptorLimitTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_saved = currentLimit();
        if (m_saved.rlim_max < 256)
            GTEST_SKIP() << "the hard limit leaves no room below it";
        // The process starts with a soft limit under its hard one, as login sessions give it.
        m_original = std::min<rlim_t>(m_saved.rlim_max / 2, 1024);
        rlimit start = m_saved;
        start.rlim_cur = m_original;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &start), 0);
    }
    void TearDown() override
    {
        ::setrlimit(RLIMIT_NOFILE, &m_saved);
        if (m_appImage)
            qputenv("APPIMAGE", *m_appImage);
        else
            qunsetenv("APPIMAGE");
    }

    rlimit m_saved {};
    rlim_t m_original = 0;
    std::optional<QByteArray> m_appImage
        = qEnvironmentVariableIsSet("APPIMAGE") ? std::optional(qgetenv("APPIMAGE")) : std::nullopt;
};

} // namespace

TEST_F(DescriptorLimitTest, TheProcessRunsAtTheHardLimitAndWhatItStartsAtTheOriginal)
{
    ASSERT_TRUE(DescriptorLimit::raiseToHard());
    EXPECT_EQ(currentLimit().rlim_cur, m_saved.rlim_max);
    {
        const DescriptorLimit::ForChildren originalLimit;
        EXPECT_EQ(softLimitSeenByAChild(), QByteArray::number(quint64(m_original)));
    }
    EXPECT_EQ(currentLimit().rlim_cur, m_saved.rlim_max);

    // A relaunch (of the AppImage when there is one, here a script that reports its limit).
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("limit"));
    const QString program = dir.filePath(QStringLiteral("relaunched"));
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\nulimit -Sn > '%1.part' && mv '%1.part' '%1'\n").arg(report).toUtf8());
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("APPIMAGE", QFile::encodeName(program));
    quorvane::platform::ProcessAppRelauncher relauncher;
    ASSERT_TRUE(relauncher.launchNewInstance().ok);
    ASSERT_TRUE(waitUntil([&]() { return QFile::exists(report); }));
    QFile reported(report);
    ASSERT_TRUE(reported.open(QIODevice::ReadOnly));
    EXPECT_EQ(reported.readAll().trimmed(), QByteArray::number(quint64(m_original)));
    EXPECT_EQ(currentLimit().rlim_cur, m_saved.rlim_max);
}

// The browser, the mail client and the file manager start at the limit the process started with,
// whichever way the app opens an address: through the sign-in's opener, or anywhere else through
// the desktop's services (what the opener sees is what the program it starts inherits).
TEST_F(DescriptorLimitTest, TheBrowserOpenerStartsAtTheOriginalLimit)
{
    ASSERT_TRUE(DescriptorLimit::raiseToHard());
    const QUrl page(QStringLiteral("https://auth.example/authorize?x=1"));
    std::optional<rlim_t> seen;
    const auto look = [&seen](const QUrl &) { seen = currentLimit().rlim_cur; };
    {
        SCOPED_TRACE("the sign-in's opener");
        const quorvane::test::RecordingUrlHandler desktop(QStringLiteral("https"), look);
        EXPECT_TRUE(quorvane::platform::DesktopUrlOpener().open(page));
        ASSERT_TRUE(seen);
        EXPECT_EQ(*seen, m_original);
    }
    seen.reset();
    {
        SCOPED_TRACE("any other address the app opens");
        const quorvane::platform::OriginalLimitUrlHandler originalLimit(look);
        EXPECT_TRUE(QDesktopServices::openUrl(page));
        ASSERT_TRUE(seen);
        EXPECT_EQ(*seen, m_original);
    }
    EXPECT_EQ(currentLimit().rlim_cur, m_saved.rlim_max);
}

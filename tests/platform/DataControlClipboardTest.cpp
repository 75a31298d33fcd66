#include "platform/linux/DataControlClipboard.h"

#include "tests/support/DisplayServers.h"
#include "tests/support/EndsWithTheTest.h"
#include "tests/support/RunTask.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

using namespace std::chrono_literals;

namespace quorvane::platform {
namespace {

using Access = WaylandClipboard::Access;
using WriteOutcome = WaylandClipboard::WriteOutcome;
using test::WaylandCompositor;

TEST(DataControlClipboard, WithoutAReachableCompositorNothingIsWritten)
{
    for (const QByteArray &display :
        { QByteArray(), QByteArrayLiteral("quorvane-no-such-socket"), QByteArrayLiteral("/nonexistent/wayland-0") }) {
        SCOPED_TRACE(display.constData());
        DataControlClipboard clipboard(display, 1s);
        EXPECT_EQ(clipboard.access(), Access::none);
        EXPECT_EQ(clipboard.writeText(QStringLiteral("text")), WriteOutcome::unavailable);
    }
}

/// What `wl-paste` gets, with this process's event loop serving the clipboard meanwhile.
QString wlPaste(WaylandCompositor &compositor)
{
    QProcess paste;
    paste.setProcessEnvironment(compositor.clientEnvironment(QStringLiteral("wayland")));
    test::endWithTheTest(paste);
    paste.start(QStringLiteral("wl-paste"), { QStringLiteral("--no-newline") });
    if (!test::waitUntil([&]() { return paste.state() == QProcess::NotRunning; }, 15s)) {
        paste.kill();
        paste.waitForFinished(5000);
        return QStringLiteral("(wl-paste did not finish)");
    }
    return QString::fromUtf8(paste.readAllStandardOutput());
}

struct Desktop {
    const char *name;
    WaylandCompositor::Kind kind;
    Access access;
};

void PrintTo(const Desktop &desktop, std::ostream *out)
{
    *out << desktop.name;
}

class DataControlClipboardOn : public testing::TestWithParam<Desktop>
{
};

TEST_P(DataControlClipboardOn, TheLastTextWrittenIsServedUntilAnotherProgramTakesTheClipboard)
{
    const Desktop &desktop = GetParam();
    if (QStandardPaths::findExecutable(QStringLiteral("wl-paste")).isEmpty())
        GTEST_SKIP() << "wl-paste is not installed (scripts/install-deps installs wl-clipboard)";
    QString whyNot;
    const auto compositor = WaylandCompositor::start(desktop.kind, whyNot);
    if (!compositor)
        GTEST_SKIP() << desktop.name << " cannot run here: " << qPrintable(whyNot);

    DataControlClipboard clipboard(compositor->socketPath());
    ASSERT_EQ(clipboard.access(), desktop.access);
    if (desktop.access != Access::background) {
        EXPECT_EQ(clipboard.writeText(QStringLiteral("text")), WriteOutcome::unavailable);
        return;
    }

    const QString first = QStringLiteral("first \u2014 \u00e9\u00e8 \U0001F44B");
    ASSERT_EQ(clipboard.writeText(first), WriteOutcome::verified);
    EXPECT_EQ(wlPaste(*compositor), first);
    // A newer text replaces the older one at once, from the same connection.
    ASSERT_EQ(clipboard.writeText(QStringLiteral("second")), WriteOutcome::verified);
    EXPECT_EQ(wlPaste(*compositor), QStringLiteral("second"));
    EXPECT_EQ(clipboard.writeText(QString()), WriteOutcome::verified) << "clearing leaves the empty text";
    EXPECT_EQ(wlPaste(*compositor), QString());

    // Another program takes the clipboard: its text stays, and a later write here still works.
    {
        DataControlClipboard other(compositor->socketPath());
        ASSERT_EQ(other.writeText(QStringLiteral("from another program")), WriteOutcome::verified);
        EXPECT_EQ(wlPaste(*compositor), QStringLiteral("from another program"));
    }
    ASSERT_EQ(clipboard.writeText(QStringLiteral("third")), WriteOutcome::verified);
    EXPECT_EQ(wlPaste(*compositor), QStringLiteral("third"));
}

INSTANTIATE_TEST_SUITE_P(Desktops, DataControlClipboardOn,
    testing::Values(Desktop { "weston", WaylandCompositor::Kind::weston, Access::focusOnly },
        Desktop { "kwin", WaylandCompositor::Kind::kwin, Access::background }),
    [](const testing::TestParamInfo<Desktop> &info) { return std::string(info.param.name); });

} // namespace
} // namespace quorvane::platform

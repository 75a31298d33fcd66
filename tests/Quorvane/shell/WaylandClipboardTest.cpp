// On a Wayland desktop the app writes the clipboard from the background (its own windows never
// have the focus when a dictation ends): through XWayland, and through the compositor's clipboard
// protocol where there is one. A write counts as copied only when Wayland programs can paste it.
#include "tests/support/DisplayServers.h"
#include "tests/support/EndsWithTheTest.h"
#include "tests/support/LineProcess.h"

#include <gtest/gtest.h>

#include <QLibraryInfo>
#include <QStandardPaths>

#include <functional>
#include <vector>

using namespace std::chrono_literals;
using quorvane::test::LineProcess;
using quorvane::test::WaylandCompositor;

namespace {

struct Row {
    const char *what;
    /// The app's Qt platform: "xcb" (its choice on a Wayland session) or "wayland" (forced).
    const char *qtPlatform;
    /// False: the app leaves the clipboard protocol out, as on a desktop that offers none.
    bool protocol;
    QString text;
    /// Reported as copied, and pasted by Wayland programs; neither otherwise.
    bool copied;
};

struct Desktop {
    const char *name;
    WaylandCompositor::Kind kind;
    std::vector<Row> rows;
};

void PrintTo(const Desktop &desktop, std::ostream *out)
{
    *out << desktop.name;
}

QString longText()
{
    // Larger than a pipe's buffer: the read-back must not wait on the write that serves it.
    return QStringLiteral("long dictation \u00e9 ").repeated(5000);
}

std::vector<Desktop> desktops()
{
    return {
        // weston offers no clipboard protocol: XWayland hands the X11 clipboard to Wayland programs.
        { "weston", WaylandCompositor::Kind::weston,
            {
                { "through XWayland", "xcb", true, QStringLiteral("weston via XWayland \u2014 \u00e9"), true },
                { "forced onto native Wayland", "wayland", true, QStringLiteral("weston native \u00e8"), false },
            } },
        // kwin hands the X11 clipboard over only while an X11 window is active; it offers the
        // clipboard protocol.
        { "kwin", WaylandCompositor::Kind::kwin,
            {
                { "through XWayland", "xcb", true, QStringLiteral("kwin via XWayland \u2014 \u00e9"), true },
                { "a text larger than a pipe", "xcb", true, longText(), true },
                { "forced onto native Wayland", "wayland", true, QStringLiteral("kwin native \u00e8"), true },
                { "forced onto native Wayland, without the protocol", "wayland", false,
                    QStringLiteral("kwin native, no protocol"), false },
            } },
    };
}

/// What `wl-paste` (a Wayland program that pastes without a window of its own) gets.
QString wlPaste(const QProcessEnvironment &environment)
{
    QProcess paste;
    paste.setProcessEnvironment(environment);
    quorvane::test::endWithTheTest(paste);
    paste.start(QStringLiteral("wl-paste"), { QStringLiteral("--no-newline") });
    if (!paste.waitForFinished(15000)) {
        paste.kill();
        paste.waitForFinished(5000);
        return QStringLiteral("(wl-paste did not finish)");
    }
    return QString::fromUtf8(paste.readAllStandardOutput());
}

/// What `paste` returns once the desktop has caught up: XWayland hands the X11 clipboard over a
/// moment after the write. Asked again until it is `expected`, for a few seconds at most.
QString settled(const std::function<QString()> &paste, const QString &expected)
{
    QString pasted;
    quorvane::test::waitUntil([&]() { return (pasted = paste()) == expected; }, 5s);
    return pasted;
}

class WaylandClipboard : public testing::TestWithParam<Desktop>
{
};

TEST_P(WaylandClipboard, ABackgroundWriteCountsAsCopiedOnlyWhenWaylandProgramsPasteIt)
{
    const Desktop &desktop = GetParam();
    if (!QFile::exists(
            QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms/libqwayland-generic.so")))
        GTEST_SKIP() << "Qt's Wayland platform is not installed (scripts/install-deps installs qt6-wayland)";
    if (QStandardPaths::findExecutable(QStringLiteral("wl-paste")).isEmpty())
        GTEST_SKIP() << "wl-paste is not installed (scripts/install-deps installs wl-clipboard)";
    QString whyNot;
    const auto compositor = WaylandCompositor::start(desktop.kind, whyNot);
    if (!compositor)
        GTEST_SKIP() << desktop.name << " cannot run here: " << qPrintable(whyNot);

    const QString helper = QStringLiteral(QUORVANE_CLIPBOARD_HELPER);
    const QProcessEnvironment wayland = compositor->clientEnvironment(QStringLiteral("wayland"));
    for (const Row &row : desktop.rows) {
        SCOPED_TRACE(row.what);
        // A Wayland program has the focus, as when the user dictates into it.
        LineProcess holder(helper, { QStringLiteral("hold-focus") }, wayland);
        ASSERT_EQ(holder.await(QStringLiteral("focused")), QStringLiteral("focused"))
            << qPrintable(holder.errors()) << qPrintable(compositor->log());

        QStringList arguments { QStringLiteral("write") };
        if (!row.protocol)
            arguments.append(QStringLiteral("--no-wayland-clipboard"));
        arguments.append(row.text);
        LineProcess writer(helper, arguments, compositor->clientEnvironment(QString::fromLatin1(row.qtPlatform)));
        EXPECT_EQ(writer.await({ QStringLiteral("written"), QStringLiteral("refused") }),
            row.copied ? QStringLiteral("written") : QStringLiteral("refused"))
            << qPrintable(writer.errors());

        holder.send("focus?");
        EXPECT_EQ(holder.await(QStringLiteral("focus ")), QStringLiteral("focus yes")) << "the write took the focus";
        const QString pasted = settled(
            [&]() {
                holder.send("read");
                return holder.await(QStringLiteral("clipboard:")).mid(10);
            },
            row.text);
        EXPECT_EQ(pasted == row.text, row.copied)
            << "the focused Wayland program pastes: " << qPrintable(pasted.left(80));
        const QString fromWlPaste = settled([&]() { return wlPaste(wayland); }, row.text);
        EXPECT_EQ(fromWlPaste == row.text, row.copied) << "wl-paste gets: " << qPrintable(fromWlPaste.left(80));
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, WaylandClipboard, testing::ValuesIn(desktops()),
    [](const testing::TestParamInfo<Desktop> &info) { return std::string(info.param.name); });

} // namespace

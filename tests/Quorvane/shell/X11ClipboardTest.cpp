// Under X11 (what the app asks for on a Wayland session, through XWayland) the clipboard write
// that ends a dictation works while another program has the focus, as it always does in use.
#include "tests/support/LineProcess.h"
#include "tests/support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace std::chrono_literals;
using quorvane::test::LineProcess;
using quorvane::test::waitUntil;
using quorvane::test::XvfbDisplay;

TEST(X11Clipboard, TheWriteSucceedsWhileAnotherClientHoldsTheFocus)
{
    if (!XvfbDisplay::isAvailable())
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps installs it)";
    XvfbDisplay server;
    ASSERT_TRUE(server.start()) << "no X server could be started";

    QTemporaryDir runtime;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), server.name());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));

    const QString helper = QStringLiteral(QUORVANE_CLIPBOARD_HELPER);
    LineProcess holder(helper, { QStringLiteral("hold-focus") }, environment);
    ASSERT_EQ(holder.await(QStringLiteral("focused")), QStringLiteral("focused")) << qPrintable(holder.errors());

    const QString text = QStringLiteral("dictated while another window has the focus \u2014 \u00e9\u00e8");
    LineProcess writer(helper, { QStringLiteral("write"), text }, environment);
    EXPECT_EQ(writer.await(QStringLiteral("written")), QStringLiteral("written")) << qPrintable(writer.errors());

    holder.send("focus?");
    EXPECT_EQ(holder.await(QStringLiteral("focus ")), QStringLiteral("focus yes"));
    // The holder learns of the new owner through its own X event queue, which a loaded machine
    // may not have drained when the first read is asked for: read until it settles, as a user's
    // paste a moment later would.
    QString pasted;
    waitUntil(
        [&]() {
            holder.send("read");
            pasted = holder.await(QStringLiteral("clipboard:"));
            return pasted == QStringLiteral("clipboard:") + text;
        },
        5s);
    EXPECT_EQ(pasted, QStringLiteral("clipboard:") + text);
}

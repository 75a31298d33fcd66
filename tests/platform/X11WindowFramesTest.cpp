// The frame a window manager will put around a window not yet shown, asked of a real one (openbox
// on a private X server). The case runs in a copy of this program on that desktop; run in the
// suite's own offscreen process it is skipped.
#include "platform/linux/X11WindowFrames.h"
#include "tests/support/HeldRepliesDisplay.h"
#include "tests/support/WindowManagerDesktop.h"
#include "tests/support/XcbHelpers.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QWindow>

using namespace std::chrono_literals;
using quorvane::platform::X11WindowFrames;
using quorvane::test::WindowManagerDesktop;

// On a busy machine the window manager's answer can come in the same read as the reply to the
// asker's last look: the asker takes it then, not only once its wait for something new is over.
TEST(WindowFramesOnADesktop, AnAnswerThatCameWithTheLastReplyIsTakenAtOnce)
{
    if (!WindowManagerDesktop::runsUnderOne())
        GTEST_SKIP() << "needs a desktop with a window manager (run by WindowsOnARealDesktop.*)";
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    const xcb_atom_t answer = quorvane::test::internAtom(x11->connection(), "_NET_FRAME_EXTENTS");
    ASSERT_NE(answer, xcb_atom_t(XCB_ATOM_NONE));
    const QByteArray display = qgetenv("DISPLAY");
    quorvane::test::HeldRepliesDisplay held(QString::fromLatin1(display), answer);
    ASSERT_TRUE(held.isReady());
    // The question goes on a connection of its own, opened on DISPLAY: through the held display.
    qputenv("DISPLAY", held.name().toLatin1());
    const auto restore = qScopeGuard([display]() { qputenv("DISPLAY", display); });

    for (int question = 1; question <= 2; ++question) {
        SCOPED_TRACE(question);
        QWindow neverShown;
        neverShown.create();
        QElapsedTimer waited;
        waited.start();
        const std::optional<QMargins> frame = X11WindowFrames::askWindowManager(neverShown, 90s);
        ASSERT_TRUE(frame.has_value());
        EXPECT_GT(frame->top(), 0);
        // Far less than the answer time, far more than a busy machine takes to pass one answer on.
        ASSERT_LT(waited.elapsed(), 60'000) << "the answer was taken only once the wait was over";
    }
    // Each reply to a look waited for the answer, so the case showed what it is about.
    EXPECT_EQ(held.heldReplies(), 2);
}

TEST(WindowsOnARealDesktop, OnOpenboxTheFrameAskedOfTheWindowManagerIsTakenAsItComes)
{
    if (const QString missing = WindowManagerDesktop::missingTools(); !missing.isEmpty())
        GTEST_SKIP() << qPrintable(missing);
    WindowManagerDesktop desktop;
    QString whyNot;
    ASSERT_TRUE(desktop.start(QSize(1024, 768), whyNot)) << qPrintable(whyNot);
    WindowManagerDesktop::runCases(desktop.environment(), QStringLiteral("WindowFramesOnADesktop.*"));
}

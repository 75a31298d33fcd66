/*
 * Covers how the window to bring forward is chosen, what the desktop raiser does with an
 * activation token, and which addresses the desktop URL opener accepts. chooseTarget is checked as
 * a pure function of a preferred, focused and main window and a candidate list, while the raiser
 * and opener run for real.
 */
#include "platform/WindowRaiser.h"
#include "platform/linux/DesktopUrlOpener.h"
#include "platform/linux/GuiWindowRaiser.h"
#include "tests/support/RunTask.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWindow>

using namespace quorvane::platform;

TEST(WindowRaiser, ChoosesTheGivenThenFocusedThenMainThenFirstFocusableThenFirstVisibleWindow)
{
    QWindow preferred, focused, main, hidden, tooltip, focusable;
    // Each candidate is a window, whether it is visible and whether it can take the focus: hidden
    // is not visible, tooltip cannot take the focus, focusable can.
    const QList<WindowRaiser::Candidate> windows = {
        { &hidden, false, true },
        { &tooltip, true, false },
        { &focusable, true, true },
    };
    const struct {
        const char *name;
        QWindow *preferred;
        QWindow *focused;
        QWindow *main;
        QList<WindowRaiser::Candidate> windows;
        QWindow *expected;
    } cases[] = {
        { "given", &preferred, &focused, &main, windows, &preferred },
        { "focused", nullptr, &focused, &main, windows, &focused },
        { "main", nullptr, nullptr, &main, windows, &main },
        { "first visible that can take the focus", nullptr, nullptr, nullptr, windows, &focusable },
        { "first visible", nullptr, nullptr, nullptr, windows.mid(0, 2), &tooltip },
        { "none visible", nullptr, nullptr, nullptr, windows.mid(0, 1), nullptr },
        { "no window", nullptr, nullptr, nullptr, {}, nullptr },
    };
    // With only hidden and tooltip, tooltip wins as the first visible one; with hidden alone
    // nothing qualifies and the result is null.
    for (const auto &c : cases)
        EXPECT_EQ(WindowRaiser::chooseTarget(c.preferred, c.focused, c.main, c.windows), c.expected) << c.name;
}

TEST(WindowRaiser, DesktopRaiserActivatesTheWindowAndPassesTheTokenOn)
{
    QWindow window;
    window.resize(200, 100);
    window.show();
    GuiWindowRaiser raiser;
    raiser.bringForward(&window, QStringLiteral("activation-token-1"));
    EXPECT_EQ(qgetenv("XDG_ACTIVATION_TOKEN"), "activation-token-1");
    EXPECT_EQ(qgetenv("DESKTOP_STARTUP_ID"), "activation-token-1");
    EXPECT_TRUE(quorvane::test::waitUntil([&] { return QGuiApplication::focusWindow() == &window; }));
    // Both variables are unset afterwards so later cases in the same process do not see the token.
    qunsetenv("XDG_ACTIVATION_TOKEN");
    qunsetenv("DESKTOP_STARTUP_ID");
}

TEST(DesktopUrlOpener, OpensOnlyWebAddresses)
{
    DesktopUrlOpener opener;
    for (const char *url : { "file:///etc/passwd", "javascript:alert(1)", "quorvane://auth/callback", "ssh://host/",
             "/usr/bin/xterm", "https:///no-host" })
        EXPECT_FALSE(opener.open(QUrl(QString::fromLatin1(url)))) << url;
    // Web addresses match their scheme in any letter case and may have a numeric host with a port,
    // while https with no host is refused above.
    EXPECT_TRUE(UrlOpener::isWebAddress(QUrl(QStringLiteral("https://auth.example/authorize?x=1"))));
    EXPECT_TRUE(UrlOpener::isWebAddress(QUrl(QStringLiteral("HTTP://127.0.0.1:8080/authorize"))));
}

/*
 * Checks window placement arithmetic over screens that each have a full and a usable rectangle. It
 * covers picking a screen for a point, clamping frames into an area and centring them. It also
 * covers sizing the onboarding content and deciding when, and where, a window that is too far off
 * screen is recentred.
 */
#include "Quorvane/ui/WindowPlacement.h"

#include <gtest/gtest.h>

using namespace quorvane;

TEST(WindowPlacement, PicksTheScreenUnderOrNearestThePoint)
{
    const QList<platform::ScreenArea> screens { { QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080) },
        { QRect(1920, 200, 1280, 800), QRect(1920, 200, 1280, 800) } };
    // The first point is the last pixel of screen 0. The point {2500, 50} lies above screen 1 and
    // on no screen, yet it maps to screen 1 as the nearest: 150 away, against 581 from screen 0.
    EXPECT_EQ(WindowPlacement::screenAt(screens, { 1919, 1079 }), 0);
    EXPECT_EQ(WindowPlacement::screenAt(screens, { 1920, 200 }), 1);
    EXPECT_EQ(WindowPlacement::screenAt(screens, { 2500, 50 }), 1);
    EXPECT_EQ(WindowPlacement::screenAt(screens, { -40, 500 }), 0);
    // With no screens the result is -1.
    EXPECT_EQ(WindowPlacement::screenAt({}, { 0, 0 }), -1);
}

TEST(WindowPlacement, KeepsFramesInsideTheAreaWithoutResizingThem)
{
    const QRect area(0, 30, 1000, 700);
    // The frame's right edge, 1200, passes 1000 and its bottom, 800, passes 730. It therefore
    // moves back to 700, 530 with its size unchanged.
    EXPECT_EQ(WindowPlacement::keptInside(QRect(900, 600, 300, 200), area), QRect(700, 530, 300, 200));
    EXPECT_EQ(WindowPlacement::keptInside(QRect(-50, 0, 300, 200), area), QRect(0, 30, 300, 200));
    // Too big for the area: the top-left edges stay visible.
    EXPECT_EQ(WindowPlacement::keptInside(QRect(400, 400, 1200, 900), area), QRect(0, 30, 1200, 900));
}

TEST(WindowPlacement, CentresFramesOnTheUsableAreaAndKeepsTheTitleBarReachable)
{
    struct Row {
        const char *name;
        QSize frame;
        QRect area;
        QRect expected;
    };
    // For example, x = (1920 - 540) / 2 = 690 and y = 32 + (1048 - 480) / 2 = 316. The odd
    // leftovers halve to 250.5 and 199.5, which round to 251 and 200. A frame wider than the area
    // starts at the area's left edge, and one as tall or taller starts at its top.
    const Row rows[] = {
        { "centred", { 540, 480 }, QRect(0, 32, 1920, 1048), QRect(690, 316, 540, 480) },
        { "halves away from zero", { 500, 401 }, QRect(0, 0, 1001, 800), QRect(251, 200, 500, 401) },
        { "on a second screen", { 520, 640 }, QRect(1920, 0, 1280, 1024), QRect(2300, 192, 520, 640) },
        { "wider than the area", { 900, 300 }, QRect(100, 0, 800, 600), QRect(100, 150, 900, 300) },
        { "as tall as the area: top edge", { 300, 600 }, QRect(0, 40, 800, 600), QRect(250, 40, 300, 600) },
        { "taller than the area: top edge", { 300, 900 }, QRect(0, 40, 800, 600), QRect(250, 40, 300, 900) },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(WindowPlacement::centeredFrame(row.frame, row.area), row.expected);
    }
}

TEST(WindowPlacement, OnboardingContentTakesNinetyTwoPercentOfASmallerScreen)
{
    // Each side is 92% of the screen, capped at 520 by 640: 0.92 * 600 = 552 and 0.92 * 400 = 368.
    // With no screen the capped size is used.
    EXPECT_EQ(WindowPlacement::onboardingContentSize(QRect(0, 0, 1000, 600)), QSize(520, 552));
    EXPECT_EQ(WindowPlacement::onboardingContentSize(QRect(0, 0, 400, 900)), QSize(368, 640));
    EXPECT_EQ(WindowPlacement::onboardingContentSize(QRect(0, 0, 1920, 1080)), QSize(520, 640));
    EXPECT_EQ(WindowPlacement::onboardingContentSize(QRect()), QSize(520, 640));
    EXPECT_EQ(WindowPlacement::onboardingContentSize(std::nullopt), QSize(520, 640));
}

TEST(WindowPlacement, RecentresAWindowOnlyWhenTooLittleOfItIsOnAScreen)
{
    const platform::ScreenArea first { QRect(0, 0, 1920, 1080), QRect(0, 32, 1920, 1048) };
    const platform::ScreenArea second { QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 1024) };
    const QSize size(540, 480);
    using R = WindowPlacement::Recentring;
    struct Row {
        const char *name;
        QRect frame;
        QPoint pointer;
        std::optional<int> windowScreen;
        bool force;
        std::optional<R> expected;
    };
    // Only the usable area counts. At -440, 1030 the frame shows exactly 100 columns and 50 rows,
    // which is enough; 99 columns, or 49 rows below the usable top 32, is not. On the second
    // screen the centre is 1920 + (1280 - 540) / 2 = 2290 and (1024 - 480) / 2 = 272.
    const Row rows[] = {
        { "fully on screen", QRect(QPoint(100, 100), size), { 10, 10 }, 0, false, std::nullopt },
        { "exactly 100 x 50 visible", QRect(QPoint(-440, 1030), size), { 10, 10 }, 0, false, std::nullopt },
        { "99 wide visible", QRect(QPoint(-441, 500), size), { 10, 10 }, 0, false, R { 0, { 690, 316 } } },
        // The part under a top bar is not usable: 49 of 50 rows.
        { "49 high visible", QRect(QPoint(100, -399), size), { 10, 10 }, 0, false, R { 0, { 690, 316 } } },
        { "forced", QRect(QPoint(100, 100), size), { 10, 10 }, 0, true, R { 0, { 690, 316 } } },
        { "dragged off: the screen under the pointer", QRect(QPoint(5000, 5000), size), { 2000, 10 }, std::nullopt,
            false, R { 1, { 2290, 272 } } },
        { "pointer on no screen: the window's screen", QRect(QPoint(5000, 5000), size), { -50, -50 }, 1, false,
            R { 1, { 2290, 272 } } },
        { "pointer and window on no screen: the first", QRect(QPoint(5000, 5000), size), { -50, -50 }, std::nullopt,
            false, R { 0, { 690, 316 } } },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(WindowPlacement::recentring(row.frame, { first, second }, row.pointer, row.windowScreen, row.force),
            row.expected);
    }
    // With no screens nothing is recentred, even when forced.
    EXPECT_EQ(
        WindowPlacement::recentring(QRect(QPoint(100, 100), size), {}, { 0, 0 }, std::nullopt, true), std::nullopt);
    // The frame spans x 1800 to 2340: 420 columns lie on the second screen against 120 on the
    // first.
    EXPECT_EQ(WindowPlacement::screenHolding(QRect(QPoint(1800, 100), size), { first, second }), 1);
    EXPECT_EQ(WindowPlacement::screenHolding(QRect(QPoint(5000, 100), size), { first, second }), std::nullopt);
}

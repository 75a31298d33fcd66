/*
 * Tests that WindowPlacement picks the screen under or nearest a point and moves a frame into an
 * area without resizing it.
 */
#include "Quorvane/shell/WindowPlacement.h"

#include <gtest/gtest.h>

using namespace quorvane;

TEST(WindowPlacement, PicksTheScreenUnderOrNearestThePoint)
{
    const QList<platform::ScreenArea> screens { { QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080) },
        { QRect(1920, 200, 1280, 800), QRect(1920, 200, 1280, 800) } };
    EXPECT_EQ(WindowPlacement::screenAt(screens, { 1919, 1079 }), 0);
    EXPECT_EQ(WindowPlacement::screenAt(screens, { 1920, 200 }), 1);
    // The point lies above every screen, but nearest to screen 1, whose top edge is at y 200.
    EXPECT_EQ(WindowPlacement::screenAt(screens, { 2500, 50 }), 1);
    EXPECT_EQ(WindowPlacement::screenAt(screens, { -40, 500 }), 0);
    // With no screens there is nothing to pick, so the result is -1.
    EXPECT_EQ(WindowPlacement::screenAt({}, { 0, 0 }), -1);
}

TEST(WindowPlacement, KeepsFramesInsideTheAreaWithoutResizingThem)
{
    const QRect area(0, 30, 1000, 700);
    // The frame would end at 1200 and 800, so it is moved back to 1000 - 300 = 700 and 730 - 200 =
    // 530.
    EXPECT_EQ(WindowPlacement::keptInside(QRect(900, 600, 300, 200), area), QRect(700, 530, 300, 200));
    EXPECT_EQ(WindowPlacement::keptInside(QRect(-50, 0, 300, 200), area), QRect(0, 30, 300, 200));
    // Too big for the area: the top-left edges stay visible.
    EXPECT_EQ(WindowPlacement::keptInside(QRect(400, 400, 1200, 900), area), QRect(0, 30, 1200, 900));
}

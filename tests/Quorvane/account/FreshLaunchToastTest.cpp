/*
 * Exercises the toast that greets the user after a session restore. The toast is a widget laid
 * over its parent; it reads the bridge's just-restored flag when the parent appears or when the
 * flag rises while the parent is on screen, and consumes the flag at once. It then runs a timed
 * entrance, a three-second stay and an exit. Each test builds a fresh fixture in which the
 * harness, the parent and the toast are created in that member order, and the toast is wired to
 * the harness's bridge, fake time and parent. Time moves only through account.time.advance, so the
 * tests can check exact boundaries and sampled animation frames.
 */
#include "Quorvane/account/FreshLaunchToast.h"

#include "tests/Quorvane/account/AccountHarness.h"

#include <gtest/gtest.h>

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QSignalSpy>

using namespace quorvane;
using namespace quorvane::test;
using namespace std::chrono_literals;

namespace {

// Members are built in declaration order, so the harness and the parent exist before the toast
// takes the bridge, the fake time and the parent.
struct ToastFixture {
    // The fixed 600 by 400 size gives the toast a known area to cover before any resize.
    ToastFixture() { settings.resize(600, 400); }

    [[nodiscard]] QWidget *notice() const
    {
        // Looks the notice up by object name among the toast's descendants, which yields null if
        // no such child exists.
        return toast.findChild<QWidget *>(QStringLiteral("freshLaunchToastNotice"));
    }

    AccountHarness account;
    QWidget settings;
    FreshLaunchToast toast { account.bridge.get(), account.time, &settings };
};

} // namespace

TEST(FreshLaunchToast, ShowsOnceForThreeSecondsWhenAppearingJustAfterARestore)
{
    ToastFixture f;
    // Raising the flag before the parent is shown makes the show itself the trigger.
    f.account.bridge->setDidJustRestore(true);
    // Counts every change of the shown state, so a second appearance would show up as an extra
    // emission.
    QSignalSpy changes(&f.toast, &FreshLaunchToast::noticeShownChanged);
    f.settings.show();

    EXPECT_TRUE(f.toast.isNoticeShown());
    EXPECT_TRUE(f.notice()->isVisible());
    EXPECT_FALSE(f.account.bridge->didJustRestore()) << "the flag is consumed at once";
    auto *text = f.toast.findChild<QLabel *>(QStringLiteral("freshLaunchToastText"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), QStringLiteral("Quorvane restored your session."));
    EXPECT_EQ(text->textFormat(), Qt::PlainText);

    // The window is closed and opened again within the 3 s: still one notice.
    f.settings.hide();
    // Hiding and reshowing one second in must not restart the timer or emit again, so the count
    // stays at the single rise.
    f.account.time.advance(1s);
    f.settings.show();
    EXPECT_EQ(changes.count(), 1);

    // 1 s plus 1999 ms puts the clock at 2999 ms, one millisecond short of the stay. The next 1 ms
    // reaches exactly 3000 ms, which ends the stay and gives the second emission.
    f.account.time.advance(1999ms);
    EXPECT_TRUE(f.toast.isNoticeShown());
    f.account.time.advance(1ms);
    EXPECT_FALSE(f.toast.isNoticeShown());
    EXPECT_EQ(changes.count(), 2);
    // It leaves on screen, then is gone.
    EXPECT_TRUE(f.notice()->isVisible());
    // The 20 ms margin carries the clock past the end of the exit motion, so by then the notice
    // has been hidden.
    f.account.time.advance(FreshLaunchToast::exitDuration + 20ms);
    EXPECT_FALSE(f.notice()->isVisible());

    // Opening Settings later shows nothing.
    f.settings.hide();
    f.settings.show();
    // The flag was consumed at the first show, so a later show finds nothing to announce.
    EXPECT_FALSE(f.toast.isNoticeShown());
}

TEST(FreshLaunchToast, AppearsWhenTheFlagRisesWhileOnScreenAndNeverWithoutIt)
{
    ToastFixture f;
    f.settings.show();
    EXPECT_FALSE(f.toast.isNoticeShown());

    // Restoring a stored session while the parent is already visible raises the flag, and the
    // toast reacts to that rise without a new show.
    f.account.storeSession();
    (void)runTask(f.account.bridge->restore());
    EXPECT_TRUE(f.toast.isNoticeShown());
    EXPECT_FALSE(f.account.bridge->didJustRestore());
}

TEST(FreshLaunchToast, CoversItsParentBottomTrailingAndLetsClicksThrough)
{
    ToastFixture f;
    f.account.bridge->setDidJustRestore(true);
    f.settings.show();
    // Mouse transparency lets clicks fall through the full-size overlay to the widgets underneath.
    EXPECT_TRUE(f.toast.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(f.toast.geometry(), f.settings.rect());
    // After a resize to 800 by 500, the overlay must follow the parent's new rect.
    f.settings.resize(800, 500);
    EXPECT_EQ(f.toast.geometry(), f.settings.rect());

    f.account.time.advance(FreshLaunchToast::entranceDuration + 20ms);
    const QRect notice = f.notice()->geometry();
    // QRect::right() is left + width - 1, so width - right - 1 is the gap in pixels to the edge.
    // The test expects an 18 px margin on both the trailing and the bottom side.
    EXPECT_EQ(f.toast.width() - notice.right() - 1, 18);
    EXPECT_EQ(f.toast.height() - notice.bottom() - 1, 18);
}

TEST(FreshLaunchToast, SlidesInFromTheTrailingEdgeEasedOutAndLeavesTheSameWayEasedIn)
{
    ToastFixture f;
    f.account.bridge->setDidJustRestore(true);
    f.settings.show();
    QWidget *notice = f.notice();
    auto *fade = qobject_cast<QGraphicsOpacityEffect *>(notice->graphicsEffect());
    ASSERT_NE(fade, nullptr);
    // Where it rests, and how far past the trailing edge it starts.
    const int rest = f.toast.width() - 18 - notice->width();
    const int away = notice->width() + 18;

    // Each moment of a motion: how far in the notice is (its opacity, and the share of its way it
    // has slid), within a tolerance.
    const struct {
        const char *name;
        std::chrono::milliseconds after;
        // Share of the way in, from 0 (off to the side and transparent) to 1 (resting and opaque).
        double in;
    } moments[] = {
        { "entrance starts", 0ms, 0.0 },
        { "entrance, half the time: eased out, most of the way", 128ms, 0.76 },
        { "entrance done", 260ms, 1.0 },
        { "still there", 2900ms, 1.0 },
        { "exit starts", 3000ms, 1.0 },
        { "exit, half the time: eased in, little of the way", 3144ms, 0.77 },
        { "exit done", 3310ms, 0.0 },
    };
    // Elapsed time so far, so that each step advances the clock only by the difference to the next
    // moment.
    std::chrono::milliseconds now { 0 };
    for (const auto &m : moments) {
        SCOPED_TRACE(m.name);
        f.account.time.advance(m.after - now);
        now = m.after;
        EXPECT_NEAR(fade->opacity(), m.in, 0.04);
        // (x - rest) / away is the share still left to travel, so it should be 1 - in. At the exit
        // sample of 0.77, the notice has moved only 23% of its way out.
        EXPECT_NEAR(double(notice->x() - rest) / away, 1.0 - m.in, 0.04);
        // Only the horizontal position changes; the notice stays 18 px above the bottom
        // throughout.
        EXPECT_EQ(notice->y(), f.toast.height() - 18 - notice->height());
    }
    // Once the exit completes at 3310 ms, the notice is hidden and not merely transparent.
    EXPECT_FALSE(notice->isVisible());
}

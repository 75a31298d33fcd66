/*
 * Drives a recording panel window through whole dictations and checks what the panel shows, where
 * it opens, how it renders and when it animates. The fixture builds the window over the shell
 * fixture's dependencies, screens and a fake compositing switch, and installs the panel once in
 * SetUp. Each test then works the fake key, clock and transcriber, moving the panel from hidden to
 * listening to transcribing to an outcome and back to hidden. Tests read the panel's label, icon,
 * Escape hint, geometry, window flags, mask and grabbed pixels. panel() may only be used after
 * SetUp has installed the panel.
 */
#include "ShellFixture.h"

#include "Quorvane/shell/RecordingHUDWindow.h"
#include "Quorvane/ui/AudioWaveformView.h"
#include "Quorvane/ui/ClampedLabel.h"
#include "Quorvane/ui/Theme.h"
#include "platform/fake/FakeDesktopCompositing.h"

#include <gtest/gtest.h>

#include <QApplication>

using namespace quorvane;

namespace {

using Icon = RecordingHUDView::Icon;

// Shares one installed panel and its compositing switch with every test. Tests that need a
// different window replace hud and install it again.
class RecordingHUDTest : public test::ShellFixture
{
public:
    // The base SetUp must run first, because hudDependencies() and screens come from it.
    // installIfNeeded creates the panel that panel() dereferences.
    void SetUp() override
    {
        ShellFixture::SetUp();
        // Passing the fake compositing lets tests flip compositing.active between openings to
        // switch between shadow and mask.
        hud = std::make_unique<RecordingHUDWindow>(hudDependencies(), screens, &compositing);
        hud->installIfNeeded();
    }

    // Dereferences without a check. A window that was never installed has a null panel, as the
    // first test shows.
    [[nodiscard]] RecordingHUDView &panel() const { return *hud->panel(); }

    /// Where the rounded capsule is on the desktop (the window around it also holds its shadow).
    [[nodiscard]] QRect capsuleOnScreen() const { return RecordingHUDView::capsuleRect().translated(panel().pos()); }

    /// Presses and holds the key past the hands-free threshold.
    void pressAndHold(bool command = false)
    {
        // Waits 800 ms after the press, so the panel is already in its listening stage when this
        // returns.
        keys.press(command);
        wait(800);
    }

    // Uses EXPECT rather than ASSERT, so one call reports every mismatched property together.
    void expectShows(const QString &label, Icon icon, bool hint)
    {
        EXPECT_TRUE(panel().isVisible());
        EXPECT_EQ(panel().label(), label);
        EXPECT_EQ(panel().icon(), icon);
        EXPECT_EQ(panel().showsEscapeHint(), hint);
    }

    platform::FakeDesktopCompositing compositing;
    std::unique_ptr<RecordingHUDWindow> hud;
};

} // namespace

// Covers install idempotence, the window flags and attributes, the fixed capsule geometry and the
// hidden start.
TEST_F(RecordingHUDTest, PanelIsAFloatingToolWindowThatTakesNoFocusOrClicks)
{
    RecordingHUDView *first = hud->panel();
    // A second install must keep the same panel object rather than build another.
    hud->installIfNeeded();
    ASSERT_EQ(hud->panel(), first);

    const Qt::WindowFlags flags = panel().windowFlags();
    // Unmanaged: a window manager's frame around it would take the clicks.
    for (Qt::WindowType flag : { Qt::Tool, Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint,
             Qt::WindowDoesNotAcceptFocus, Qt::WindowTransparentForInput, Qt::BypassWindowManagerHint })
        EXPECT_TRUE(flags.testFlag(flag)) << flag;
    EXPECT_TRUE(panel().testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(panel().testAttribute(Qt::WA_TranslucentBackground));
    // The capsule is 280 x 60; the window is larger by the shadow's margin on every side.
    const int margin = RecordingHUDView::shadowMargin;
    // The margin must leave room for the shadow. Its exact value is free, as long as the sizes
    // below follow from it.
    EXPECT_GE(margin, 8);
    EXPECT_EQ(RecordingHUDView::capsuleRect(), QRect(margin, margin, 280, 60));
    // For example, a margin of 12 gives a 304 x 84 window around the 280 x 60 capsule at (12, 12).
    EXPECT_EQ(panel().size(), QSize(280 + 2 * margin, 60 + 2 * margin));
    EXPECT_FALSE(panel().isVisible());

    // Built without a compositing pointer and never installed, so no panel exists at all.
    RecordingHUDWindow uninstalled(hudDependencies(), screens);
    EXPECT_EQ(uninstalled.panel(), nullptr);
}

TEST_F(RecordingHUDTest, FollowsADictationFromThePressUntilItReturnsToIdle)
{
    // Holds transcription replies until reply() is called, so the transcribing stage stays on
    // screen long enough to be checked.
    holdTranscriptions();
    pressAndHold();
    expectShows(QStringLiteral("Listening\u2026"), Icon::Waveform, true);
    EXPECT_TRUE(panel().waveform()->isVisible());

    keys.release();
    // wait(0) lets the events queued by the release run without moving time forward.
    wait(0);
    expectShows(QStringLiteral("Copying to clipboard\u2026"), Icon::Transcribing, true);
    EXPECT_FALSE(panel().waveform()->isVisible());

    // Answers the first held request, which moves the panel to its success stage.
    transcriber.reply(0, QStringLiteral("hello"));
    wait(0);
    expectShows(QStringLiteral("Copied to clipboard"), Icon::Checkmark, false);

    // The outcome stays for exactly 1500 ms: still visible after 1499 ms and hidden at 1500.
    wait(1499);
    EXPECT_TRUE(panel().isVisible());
    wait(1);
    EXPECT_FALSE(panel().isVisible());
    // Hiding also clears the label, so stale text cannot flash on the next opening.
    EXPECT_EQ(panel().label(), QString());
}

// The platform name decides whether a panel is shown at all: the X11 and offscreen platforms show
// one, while Wayland variants do not.
TEST_F(RecordingHUDTest, WhereAWindowCannotShowWithoutTakingTheFocusADictationShowsNone)
{
    EXPECT_TRUE(RecordingHUDWindow::showsPanelOn(QStringLiteral("xcb")));
    EXPECT_TRUE(RecordingHUDWindow::showsPanelOn(QStringLiteral("offscreen")));
    EXPECT_FALSE(RecordingHUDWindow::showsPanelOn(QStringLiteral("wayland")));
    EXPECT_FALSE(RecordingHUDWindow::showsPanelOn(QStringLiteral("wayland-egl")));

    // The trailing false builds a window that shows no panel. The dictation must still complete
    // while no top-level window of the app becomes visible.
    hud = std::make_unique<RecordingHUDWindow>(hudDependencies(), screens, &compositing, false);
    hud->installIfNeeded();
    holdTranscriptions();
    pressAndHold();
    keys.release();
    wait(0);
    transcriber.reply(0, QStringLiteral("hello"));
    wait(0);
    EXPECT_TRUE(std::holds_alternative<DictationOrchestrator::Completed>(state()));
    for (QWidget *window : QApplication::topLevelWidgets())
        EXPECT_FALSE(window->isVisible()) << qPrintable(window->windowTitle());
}

// Each step waits 1500 ms after its outcome, so the previous panel has closed before the next
// dictation opens one.
TEST_F(RecordingHUDTest, AppendingAndEachOutcomeHaveTheirOwnLabelAndIcon)
{
    dictate();
    wait(1500);
    // Pressing with the command modifier starts an appending dictation, which gets its own
    // listening and result labels.
    pressAndHold(true);
    expectShows(QStringLiteral("Listening (appending)\u2026"), Icon::Waveform, true);
    keys.release();
    wait(0);
    expectShows(QStringLiteral("Appended to clipboard"), Icon::Checkmark, false);
    wait(1500);

    // A refused clipboard write points to the history instead of claiming the text was copied.
    pasteboard.accepts = false;
    dictate();
    expectShows(QStringLiteral("Not copied \u2014 it's in your history"), Icon::Warning, false);
    wait(1500);
    // With saving also off the text is nowhere to be found afterwards, so the warning drops the
    // pointer to the history.
    transcripts->setSavingEnabled(false);
    transcriber.replyText = QStringLiteral("another text");
    dictate();
    expectShows(QStringLiteral("Not copied to clipboard"), Icon::Warning, false);
    wait(1500);

    const QString message = QStringLiteral(
        "The transcription service could not be reached, so this recording was not turned into text this time.");
    // A transcription error shows its own message as the label, with the warning icon.
    transcriber.error = DictationError { QStringLiteral("TranscribeError"), message, QStringLiteral("http(500)") };
    dictate();
    expectShows(message, Icon::Warning, false);
    // One line, cut at the end.
    EXPECT_TRUE(panel().findChild<ClampedLabel *>(QStringLiteral("hudLabel"))->isElided());
}

// The capsule is centred horizontally in the usable area of the pointer's screen, with its bottom
// 80 px above that area's bottom. On the laptop row, x = (1920 - 280) / 2 = 820 and y = 32 + 1048
// - 80 - 60 = 940.
TEST_F(RecordingHUDTest, OpensOnTheScreenHoldingThePointerNearTheBottomOfItsUsableArea)
{
    using platform::ScreenArea;
    const ScreenArea laptop { QRect(0, 0, 1920, 1080), QRect(0, 32, 1920, 1048) };
    const ScreenArea bottomPanel { QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040) };
    const ScreenArea right { QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 1024) };
    const ScreenArea left { QRect(-1440, 0, 1440, 900), QRect(-1440, 25, 1440, 875) };
    const ScreenArea above { QRect(0, -1080, 1920, 1080), QRect(0, -1080, 1920, 1080) };
    struct Row {
        const char *name;
        QList<ScreenArea> screens;
        QPoint pointer;
        QPoint origin;
    };
    // Also the expected spot after the release, when the pointer moves to (10, 500) on the laptop
    // screen.
    const QPoint onLaptop(820, 32 + 1048 - 80 - 60);
    // Right screen: 1920 + (1280 - 280) / 2 = 2420. Left screen: -1440 + (1440 - 280) / 2 = -860.
    // Above: -1080 + 1080 - 140 = -140. The pointer at x = 3300 lies past the right screen's edge
    // at 3200, yet still lands on that screen.
    const Row rows[] = {
        { "top bar", { laptop }, { 100, 100 }, onLaptop },
        { "bottom panel", { bottomPanel }, { 1900, 1070 }, { 820, 1040 - 80 - 60 } },
        { "pointer on the second screen", { laptop, right }, { 2500, 300 }, { 1920 + 500, 1024 - 80 - 60 } },
        { "second screen left of the primary", { laptop, left }, { -100, 400 }, { -1440 + 580, 900 - 80 - 60 } },
        { "second screen above the primary", { laptop, above }, { 500, -500 }, { 820, -80 - 60 } },
        { "pointer between screens", { laptop, right }, { 3300, 500 }, { 1920 + 500, 1024 - 80 - 60 } },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        screens.areas = row.screens;
        screens.pointer = row.pointer;
        // Every row opens the panel afresh, because the previous row waited for it to close.
        pressAndHold();
        ASSERT_TRUE(panel().isVisible());
        EXPECT_EQ(capsuleOnScreen(), QRect(row.origin, QSize(280, 60)));
        // Each new stage places the panel again, where the pointer is now.
        screens.pointer = QPoint(10, 500);
        keys.release();
        wait(0);
        // Point (10, 500) lies on the laptop when it is in the row. Otherwise it lies on the
        // bottom-panel screen, whose origin rows[1] holds.
        EXPECT_EQ(capsuleOnScreen().topLeft(), row.screens[0] == laptop ? onLaptop : rows[1].origin);
        wait(1500);
        ASSERT_FALSE(panel().isVisible());
    }

    // Without any screen the panel shows where it was last.
    screens.areas.clear();
    pressAndHold();
    EXPECT_TRUE(panel().isVisible());
    EXPECT_EQ(capsuleOnScreen().topLeft(), onLaptop);
}

TEST_F(RecordingHUDTest, TheCapsuleCastsASoftShadowDownwardsThatFadesOutInsideTheWindow)
{
    pressAndHold();
    // grab() renders the translucent window, including its margin, into an image whose alpha can
    // be inspected.
    const QImage image = panel().grab().toImage();
    ASSERT_TRUE(image.hasAlphaChannel());
    ASSERT_EQ(image.size(), panel().size());
    const QRect capsule = RecordingHUDView::capsuleRect();
    const int middle = capsule.center().x();

    // Below the capsule: partly transparent and dark, and darker than the same distance above it.
    const QRgb below = image.pixel(middle, capsule.bottom() + 4);
    EXPECT_GT(qAlpha(below), 0);
    EXPECT_LT(qAlpha(below), 255);
    // The brightest channel under 40 keeps the shadow dark rather than tinted.
    EXPECT_LT(qMax(qRed(below), qMax(qGreen(below), qBlue(below))), 40);
    EXPECT_GT(qAlpha(below), qAlpha(image.pixel(middle, capsule.top() - 4)));
    // Nothing reaches the window's edges, so no shadow is ever cut off.
    for (int x = 0; x < image.width(); ++x)
        for (int y : { 0, image.height() - 1 })
            ASSERT_EQ(qAlpha(image.pixel(x, y)), 0) << x << "," << y;
    for (int y = 0; y < image.height(); ++y)
        for (int x : { 0, image.width() - 1 })
            ASSERT_EQ(qAlpha(image.pixel(x, y)), 0) << x << "," << y;

    // The capsule itself looks as it would without the shadow: its own translucent fill, where
    // it is, and nothing darker under it.
    EXPECT_EQ(qAlpha(image.pixel(capsule.left() + 3, capsule.center().y())), Theme::panelMaterial().alpha());
    // Two pixels outside the capsule, only a faint shadow remains, below half the fill's alpha.
    EXPECT_LT(qAlpha(image.pixel(capsule.left() - 2, capsule.center().y())), Theme::panelMaterial().alpha() / 2);
}

TEST_F(RecordingHUDTest, WithoutACompositorThePanelIsCutToItsOpaqueCapsule)
{
    // A desktop that does not blend would show the margin and the shadow as a black rectangle.
    compositing.active = false;
    pressAndHold();
    ASSERT_TRUE(panel().isVisible());
    const QRect capsule = RecordingHUDView::capsuleRect();
    const QRegion shape = panel().mask();
    // The mask's bounds are exactly the capsule, so the margin and shadow are cut away.
    EXPECT_EQ(shape.boundingRect(), capsule);
    EXPECT_TRUE(shape.contains(capsule.center()));
    // The rounded corners are cut as well.
    EXPECT_FALSE(shape.contains(capsule.topLeft()));
    EXPECT_FALSE(shape.contains(capsule.bottomRight()));
    const QImage image = panel().grab().toImage();
    // Without blending, the fill is drawn fully opaque instead of translucent.
    EXPECT_EQ(qAlpha(image.pixel(capsule.left() + 3, capsule.center().y())), 255);

    // Checked again each time the panel opens: a compositor started meanwhile brings the shadow back.
    keys.release();
    wait(1500);
    ASSERT_FALSE(panel().isVisible());
    // Compositing is read again on each opening: the mask is removed and the translucent fill
    // comes back.
    compositing.active = true;
    pressAndHold();
    EXPECT_TRUE(panel().mask().isEmpty());
    EXPECT_EQ(qAlpha(panel().grab().toImage().pixel(capsule.left() + 3, capsule.center().y())),
        Theme::panelMaterial().alpha());
}

TEST_F(RecordingHUDTest, TheFullWaveformHasRoomForItsTallestBars)
{
    // Feeds the loudest level, so the waveform needs its full bar height.
    meter.push(1.0);
    pressAndHold();
    AudioWaveformView *waveform = panel().waveform();
    ASSERT_TRUE(waveform->isVisible());
    // barsSize(full) gives the space the tallest bars need; the widget must be at least that
    // large.
    const QSizeF needed = AudioWaveformView::barsSize(AudioWaveformView::full);
    EXPECT_GE(waveform->width(), needed.width());
    EXPECT_GE(waveform->height(), needed.height());
    // And the capsule has room for the waveform.
    const QRect inPanel(waveform->mapTo(&panel(), QPoint(0, 0)), waveform->size());
    EXPECT_TRUE(RecordingHUDView::capsuleRect().contains(inPanel)) << inPanel.x() << "," << inPanel.y();
}

TEST_F(RecordingHUDTest, NothingTicksWhileIdleAndTheWaveformDrawsAtMostThirtyFramesASecond)
{
    // While idle the fake clock has no pending timers, so nothing wakes the process.
    EXPECT_EQ(time.pendingCount(), 0u);

    holdTranscriptions();
    pressAndHold();
    AudioWaveformView *waveform = panel().waveform();
    ASSERT_TRUE(waveform->isAnimating());
    const int before = waveform->frameCount();
    wait(1000);
    // Counts frames over one second of clock time; between 25 and 30 means a rate capped near 30
    // per second.
    const int frames = waveform->frameCount() - before;
    EXPECT_LE(frames, 30);
    EXPECT_GE(frames, 25);

    keys.release();
    wait(0);
    // The waveform stops animating as soon as listening ends.
    EXPECT_FALSE(waveform->isAnimating());
    transcriber.reply(0, QStringLiteral("hello"));
    wait(1500);
    ASSERT_FALSE(panel().isVisible());
    // Once the panel has closed, every timer it started must be gone.
    EXPECT_EQ(time.pendingCount(), 0u);
}

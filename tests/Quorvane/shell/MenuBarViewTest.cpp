/*
 * Tests of MenuBarView, built on ShellFixture's fakes for the orchestrator, transcript history,
 * pasteboard, keys, transcriber, reachability and system log. SetUp builds a shown view whose
 * update-check and quit actions only count their calls. The helpers find children by object name
 * and judge visibility relative to the view, so sections can be checked even while the window is
 * hidden. Each test drives the model through fixture calls (dictating, saving or restoring chains,
 * adding transcripts, letting time pass with wait), then checks labels, visibility, tooltips and
 * the orchestrator and pasteboard state that clicks produce.
 */
#include "ShellFixture.h"

#include "Quorvane/shell/MenuBarView.h"
#include "Quorvane/shell/SavedChainRow.h"
#include "Quorvane/ui/AudioWaveformView.h"
#include "Quorvane/ui/ClampedLabel.h"
#include "Quorvane/ui/MenuBarRowButton.h"
#include "tests/support/RunTask.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QTest>

using namespace quorvane;

namespace {

using O = DictationOrchestrator;

class MenuBarViewTest : public test::ShellFixture
{
public:
    void SetUp() override
    {
        ShellFixture::SetUp();
        StatusWindowActions actions;
        actions.checkForUpdates = [this]() { ++updateChecks; };
        actions.quit = [this]() { ++quits; };
        view = std::make_unique<MenuBarView>(viewDependencies(std::move(actions)));
        view->show();
    }

    // Searches the view unless another parent is given. A missing child fails the expectation with
    // its object name and returns null.
    template <typename T = QWidget> T *child(const char *name, QWidget *in = nullptr) const
    {
        T *found = (in != nullptr ? in : view.get())->findChild<T *>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // isVisibleTo(view) ignores whether the view itself is on screen, so this counts widgets the
    // layout shows even after view->hide().
    [[nodiscard]] QList<QWidget *> shown(const char *name, QWidget *in = nullptr) const
    {
        QList<QWidget *> result;
        for (QWidget *widget : (in != nullptr ? in : view.get())->findChildren<QWidget *>(QLatin1String(name)))
            if (widget->isVisibleTo(view.get()))
                result.append(widget);
        return result;
    }

    [[nodiscard]] bool isShown(const char *name) const { return child(name)->isVisibleTo(view.get()); }

    // Clicks at the widget's centre so the press and release both fall inside it.
    void click(QWidget *widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); }

    [[nodiscard]] QString labelText(const char *name, QWidget *in = nullptr) const
    {
        return child<QLabel>(name, in)->text();
    }

    std::unique_ptr<MenuBarView> view;
    int updateChecks = 0;
    int quits = 0;
};

} // namespace

TEST_F(MenuBarViewTest, TheFourthSectionAndTheRecentChainsFollowTheChains)
{
    struct Row {
        int segments;
        bool saved;
        const char *fourth;
        int dividers;
    };
    // A chain of two or more segments replaces the recent transcript as the fourth section. Having
    // any saved chain adds the saved-chains section and one more divider, which takes the count
    // from 3 to 4.
    const Row rows[] = {
        { 0, false, "recentTranscript", 3 },
        { 1, false, "recentTranscript", 3 },
        { 2, false, "currentChainSection", 3 },
        { 0, true, "recentTranscript", 4 },
        { 1, true, "recentTranscript", 4 },
        { 2, true, "currentChainSection", 4 },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.segments << " segments, saved " << row.saved);
        // The old view is dropped before build() so that every row starts from fresh fixture state
        // and a new view built on it.
        view.reset();
        build();
        view = std::make_unique<MenuBarView>(viewDependencies());
        view->show();
        if (row.saved)
            saveChain(chainOf({ QStringLiteral("old") }));
        QStringList texts;
        for (int i = 0; i < row.segments; ++i)
            texts << QStringLiteral("part %1").arg(i + 1);
        if (!texts.isEmpty())
            orchestrator->restoreChain(chainOf(texts));

        EXPECT_TRUE(isShown(row.fourth));
        // Adding the two bools checks that exactly one of the two sections is shown, never both
        // and never neither.
        EXPECT_EQ(isShown("recentTranscript") + isShown("currentChainSection"), 1);
        EXPECT_EQ(isShown("savedChainsSection"), row.saved);
        EXPECT_EQ(shown("divider").size(), row.dividers);
        // The width stays fixed whatever sections are shown.
        EXPECT_EQ(view->width(), MenuBarView::fixedWidth);
    }
}

TEST_F(MenuBarViewTest, TheStatusRowFollowsTheDictation)
{
    auto *text = child<ClampedLabel>("stateText");
    AudioWaveformView *waveform = view->stateWaveform();
    EXPECT_EQ(text->text(), QStringLiteral("Idle \u2014 hold or tap to record (Super to append)"));
    EXPECT_FALSE(waveform->isVisible());
    EXPECT_TRUE(isShown("stateCircle"));

    // Transcriptions are held until transcriber.reply is called, which keeps the "Copying to
    // clipboard" state visible long enough to check.
    holdTranscriptions();
    keys.press();
    wait(800);
    EXPECT_EQ(text->text(), QStringLiteral("Listening\u2026"));
    EXPECT_TRUE(waveform->isVisible());
    EXPECT_TRUE(waveform->isAnimating());
    EXPECT_EQ(waveform->size(), QSize(30, 16));
    EXPECT_EQ(waveform->variant().bars, 5);
    EXPECT_FALSE(isShown("stateCircle"));
    // Closing the window stops the waveform even while recording.
    view->hide();
    EXPECT_FALSE(waveform->isAnimating());
    view->show();
    EXPECT_TRUE(waveform->isAnimating());

    keys.release();
    wait(0);
    EXPECT_EQ(text->text(), QStringLiteral("Copying to clipboard\u2026"));
    EXPECT_FALSE(waveform->isAnimating());
    EXPECT_TRUE(isShown("stateCircle"));

    // With a pasteboard that refuses the write, the transcript still lands in history and the
    // status reports that it was not copied.
    pasteboard.accepts = false;
    transcriber.reply(0, QStringLiteral("hello"));
    wait(0);
    EXPECT_EQ(text->text(), QStringLiteral("Not copied \u2014 it's in your history"));
    wait(1500);

    const QString message = QStringLiteral("No internet connection. Quorvane needs internet to transcribe \u2014 "
                                           "reconnect and try again.");
    // Offline, the next press shows the full connection message. The label keeps the whole text
    // but elides it, so the fixed width is kept.
    reachability.online = false;
    keys.press();
    wait(0);
    EXPECT_EQ(text->text(), message);
    EXPECT_TRUE(text->isElided());
    EXPECT_EQ(view->width(), MenuBarView::fixedWidth);
}

TEST_F(MenuBarViewTest, TheLastTranscriptionCanBeCopiedAgain)
{
    EXPECT_TRUE(isShown("noTranscriptions"));
    EXPECT_FALSE(isShown("lastTranscription"));
    EXPECT_EQ(labelText("noTranscriptions"),
        QStringLiteral("No transcriptions yet \u2014 hold or tap your trigger to record."));

    const int emptyHeight = view->height();
    // The second argument is how many minutes ago the transcript was made, so "the newest words"
    // at 5 minutes is the one shown.
    addTranscript(QStringLiteral("older"), 60);
    addTranscript(QStringLiteral("the newest words"), 5);
    EXPECT_FALSE(isShown("noTranscriptions"));
    EXPECT_TRUE(isShown("lastTranscription"));
    EXPECT_EQ(child<ClampedLabel>("lastTranscriptionText")->text(), QStringLiteral("the newest words"));
    EXPECT_EQ(labelText("lastTranscriptionTime"), QStringLiteral("5 min. ago"));
    EXPECT_GT(view->height(), emptyHeight);

    // The time is as of opening the window.
    wait(60 * 60 * 1000);
    view->hide();
    view->show();
    EXPECT_EQ(labelText("lastTranscriptionTime"), QStringLiteral("1 hr. ago"));

    // Copying again only writes the pasteboard: the chain stays empty and no analytics event is
    // recorded.
    click(child("copyAgainButton"));
    EXPECT_EQ(pasteboard.writes, QStringList { QStringLiteral("the newest words") });
    EXPECT_TRUE(orchestrator->currentChain().isEmpty());
    EXPECT_TRUE(analytics.events.isEmpty());
}

// The history changes with every star, link and fetched record, and the window is mostly hidden:
// it lays itself out again only when the newest dictation, the one it shows, is another, and a
// hidden window only once it is shown again.
TEST_F(MenuBarViewTest, OnlyAnotherNewestDictationLaysTheWindowOutAgain)
{
    // Counts the LayoutRequest events that reach the view, without consuming any of them.
    struct LayoutRequests : QObject {
        int count = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            count += event->type() == QEvent::LayoutRequest;
            return false;
        }
    } requests;
    view->installEventFilter(&requests);
    // The layout requests until nothing is left to lay out.
    const auto settle = [&]() {
        // Three rounds deliver the requests that handling earlier ones posts. std::exchange
        // returns the count and resets it for the next step.
        for (int round = 0; round < 3; ++round)
            QCoreApplication::sendPostedEvents();
        return std::exchange(requests.count, 0);
    };
    const auto shownText = [&]() { return child<ClampedLabel>("lastTranscriptionText")->text(); };
    addTranscript(QStringLiteral("older"), 60);
    // The 900-character text is long enough that re-laying it out shows up clearly as layout
    // requests.
    addTranscript(QString(900, QLatin1Char('w')), 5);
    EXPECT_GT(settle(), 0);

    const auto &items = transcripts->items();
    // Starring, linking a remote ID, and merging a fetched record from two hours ago all change
    // the history without changing the newest item. The view must not lay itself out for any of
    // them.
    transcripts->setFavorite(true, items[0].id);
    transcripts->attachRemoteID(QStringLiteral("r1"), items[0].id);
    transcripts->setFavorite(true, items[1].id);
    TranscriptHistory::Item fetched { QUuid::createUuid(), QStringLiteral("from the phone"),
        platform::toDateTime(time.now()).addSecs(-7200), 3.0, QStringLiteral("r2"), QStringLiteral("Phone"), false };
    transcripts->mergeRemote(fetched);
    EXPECT_EQ(settle(), 0);
    EXPECT_EQ(shownText(), QString(900, QLatin1Char('w')));

    addTranscript(QStringLiteral("a newer one"), 1);
    EXPECT_GT(settle(), 0);
    EXPECT_EQ(shownText(), QStringLiteral("a newer one"));

    view->hide();
    settle();
    const int openHeight = view->height();
    // While the view is hidden, a new newest item posts no layout; the work is done once the view
    // is shown again.
    addTranscript(QString(900, QLatin1Char('h')), 0);
    EXPECT_EQ(settle(), 0);
    view->show();
    EXPECT_EQ(shownText(), QString(900, QLatin1Char('h')));
    EXPECT_EQ(labelText("lastTranscriptionTime"), QStringLiteral("0 sec. ago"));
    // The long unbroken text wraps over more lines than "a newer one", so the open window grows
    // taller.
    EXPECT_GT(view->height(), openHeight) << "three lines of text now";
}

TEST_F(MenuBarViewTest, TheActiveChainsRowsCallTheChainOperations)
{
    addTranscript(QStringLiteral("from history"), 1);
    // dictate() makes the first segment, and dictate(true) appends the replyText set just before
    // it, which gives a three-part chain.
    dictate();
    wait(1500);
    transcriber.replyText = QStringLiteral("second");
    dictate(true);
    wait(1500);
    transcriber.replyText = QStringLiteral("third");
    dictate(true);
    wait(1500);
    ASSERT_EQ(orchestrator->currentChain().size(), 3);

    ASSERT_TRUE(isShown("currentChainSection"));
    EXPECT_EQ(labelText("chainHeader"), QStringLiteral("Active chain (3 parts)"));
    const QList<QWidget *> rows = shown("segmentRow");
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(child<ClampedLabel>("segmentText", rows[0])->text(), QStringLiteral("hello world"));
    EXPECT_NE(rows[0]->findChild<QLabel *>(QStringLiteral("segmentIcon")), nullptr);
    // Only appended segments get the appended icon; the first row shows the plain segment icon.
    EXPECT_NE(rows[1]->findChild<QLabel *>(QStringLiteral("appendedSegmentIcon")), nullptr);
    EXPECT_EQ(child<QAbstractButton>("removeSegmentButton", rows[1])->toolTip(),
        QStringLiteral("Remove this segment from the chain"));

    pasteboard.writes.clear();
    click(child<QAbstractButton>("chainCopyButton"));
    EXPECT_EQ(pasteboard.current(), O::joinChain(orchestrator->currentChain()));

    // Removing the middle segment leaves the first and "third", and the header and row count
    // follow at once.
    click(child<QAbstractButton>("removeSegmentButton", rows[1]));
    ASSERT_EQ(orchestrator->currentChain().size(), 2);
    EXPECT_EQ(orchestrator->currentChain()[1].text, QStringLiteral("third"));
    EXPECT_EQ(labelText("chainHeader"), QStringLiteral("Active chain (2 parts)"));
    EXPECT_EQ(shown("segmentRow").size(), 2);

    // Clearing also leaves the pasteboard holding an empty string, and the section switches back
    // to the recent transcript.
    click(child<QAbstractButton>("chainClearButton"));
    EXPECT_TRUE(orchestrator->currentChain().isEmpty());
    EXPECT_EQ(pasteboard.current(), QString());
    EXPECT_TRUE(isShown("recentTranscript"));
    EXPECT_FALSE(isShown("currentChainSection"));
    // Cleared chains are kept among the recent ones.
    EXPECT_TRUE(isShown("savedChainsSection"));
}

TEST_F(MenuBarViewTest, RecentChainsShowTenRowsWithTheirPartsAndActions)
{
    // Thirteen chains are saved but only ten are kept. Newest comes first, so rows[0] is the
    // three-part chain and rows[1] is "chain 11".
    for (int i = 0; i < 12; ++i)
        saveChain(chainOf({ QStringLiteral("chain %1").arg(i) }));
    saveChain(chainOf({ QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three") }));
    ASSERT_EQ(orchestrator->savedChains().size(), 10);
    EXPECT_EQ(labelText("savedChainsHeader"), QStringLiteral("Recent chains (10)"));
    QList<SavedChainRow *> rows = view->savedChainRows();
    ASSERT_EQ(rows.size(), 10);
    EXPECT_EQ(shown("savedChainRow").size(), 10);

    SavedChainRow *three = rows[0];
    SavedChainRow *single = rows[1];
    EXPECT_EQ(labelText("chainPartCount", three), QStringLiteral("3 parts"));
    EXPECT_EQ(labelText("chainPartCount", single), QStringLiteral("1 part"));
    EXPECT_EQ(child<ClampedLabel>("chainPreview", three)->text(), O::joinChain(orchestrator->savedChains().first()));
    EXPECT_EQ(child<ClampedLabel>("chainPreview", three)->maxLines(), 2);
    EXPECT_EQ(
        child("appendButton", three)->toolTip(), QStringLiteral("Add this chain onto the end of the active chain"));
    EXPECT_EQ(child("makeCurrentButton", three)->toolTip(), QStringLiteral("Replace the active chain with this one"));
    EXPECT_EQ(child("copyChainButton", three)->toolTip(), QStringLiteral("Copy this chain's text to the clipboard"));
    EXPECT_EQ(child("deleteChainButton", three)->toolTip(), QStringLiteral("Delete this saved chain"));

    // Expanding lifts the line limit; only a chain of several segments lists them, numbered.
    click(child("summaryButton", three));
    click(child("summaryButton", single));
    EXPECT_EQ(child<ClampedLabel>("chainPreview", three)->maxLines(), 0);
    EXPECT_EQ(child<ClampedLabel>("chainPreview", single)->maxLines(), 0);
    EXPECT_TRUE(child("segmentList", three)->isVisible());
    EXPECT_FALSE(child("segmentList", single)->isVisible());
    QStringList numbers;
    for (QWidget *number : shown("segmentNumber", three))
        numbers << static_cast<QLabel *>(number)->text();
    EXPECT_EQ(numbers, (QStringList { QStringLiteral("1."), QStringLiteral("2."), QStringLiteral("3.") }));
    // Collapsing the single chain restores the two-line limit.
    click(child("summaryButton", single));
    EXPECT_EQ(child<ClampedLabel>("chainPreview", single)->maxLines(), 2);
}

TEST_F(MenuBarViewTest, AClickedChainFadesItsSegmentsInAndDrawsThemPlainOnceOpaque)
{
    saveChain(chainOf({ QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three") }));
    SavedChainRow *row = view->savedChainRows().at(0);
    QWidget *segments = child("segmentList", row);
    // With no effect installed the list counts as fully opaque.
    const auto opacity = [segments]() -> double {
        const auto *fade = qobject_cast<QGraphicsOpacityEffect *>(segments->graphicsEffect());
        return fade ? fade->opacity() : 1.0;
    };

    click(child("summaryButton", row));
    EXPECT_TRUE(segments->isVisible());
    EXPECT_LT(opacity(), 1.0); // still fading in
    // The opacity effect is removed once the fade ends, so the list draws plainly.
    EXPECT_TRUE(test::waitUntil([&] { return segments->graphicsEffect() == nullptr; }, std::chrono::seconds(5)));

    // Closing in the middle of the fade leaves no half-transparent list for the next time.
    click(child("summaryButton", row));
    click(child("summaryButton", row));
    click(child("summaryButton", row));
    EXPECT_FALSE(segments->isVisible());
    EXPECT_EQ(segments->graphicsEffect(), nullptr);
}

TEST_F(MenuBarViewTest, RecentChainButtonsActOnTheirChain)
{
    const O::Chain a = chainOf({ QStringLiteral("alpha"), QStringLiteral("beta") });
    const O::Chain b = chainOf({ QStringLiteral("gamma") });
    const O::Chain c = chainOf({ QStringLiteral("delta") });
    saveChain(a);
    saveChain(b);
    saveChain(c); // newest first: c, b, a
    auto row = [this](int i) { return view->savedChainRows().at(i); };

    // Rows are newest first, so row(2) is chain a.
    click(child("copyChainButton", row(2)));
    EXPECT_EQ(pasteboard.current(), O::joinChain(a));

    // Making b current also copies its text and takes b out of the saved rows, which leaves c and
    // a.
    click(child("makeCurrentButton", row(1)));
    ASSERT_EQ(orchestrator->currentChain(), b);
    EXPECT_EQ(pasteboard.current(), O::joinChain(b));

    // Appending a after "gamma" gives gamma, alpha, beta; index 1 is the first appended segment.
    click(child("appendButton", row(1))); // a, now second: c, a
    ASSERT_EQ(orchestrator->currentChain().size(), 3);
    EXPECT_EQ(orchestrator->currentChain()[0].text, QStringLiteral("gamma"));
    EXPECT_EQ(orchestrator->currentChain()[2].text, QStringLiteral("beta"));
    EXPECT_TRUE(orchestrator->currentChain()[1].isAppended);

    const int before = int(orchestrator->savedChains().size());
    // Deleting row 0 removes c from both the saved chains and the rows.
    click(child("deleteChainButton", row(0)));
    EXPECT_EQ(orchestrator->savedChains().size(), before - 1);
    EXPECT_FALSE(orchestrator->savedChains().contains(c));
    EXPECT_EQ(view->savedChainRows().size(), before - 1);
}

TEST_F(MenuBarViewTest, ExpansionBelongsToAPositionAndEndsWhenTheWindowCloses)
{
    saveChain(chainOf({ QStringLiteral("a1"), QStringLiteral("a2") }));
    saveChain(chainOf({ QStringLiteral("b1"), QStringLiteral("b2") }));
    saveChain(chainOf({ QStringLiteral("c1"), QStringLiteral("c2") })); // c, b, a
    // Expands the middle row, which holds b.
    click(child("summaryButton", view->savedChainRows().at(1)));
    ASSERT_TRUE(view->savedChainRows().at(1)->isExpanded());

    // Deleting the chain above moves "a" into the expanded position.
    click(child("deleteChainButton", view->savedChainRows().at(0)));
    QList<SavedChainRow *> rows = view->savedChainRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_FALSE(rows[0]->isExpanded());
    EXPECT_TRUE(rows[1]->isExpanded());
    EXPECT_EQ(rows[1]->chain()[0].text, QStringLiteral("a1"));

    // Reopening the window collapses every row.
    view->hide();
    view->show();
    EXPECT_FALSE(view->savedChainRows().at(1)->isExpanded());
}

TEST_F(MenuBarViewTest, ActionRowsOpenSettingsCheckForUpdatesAndQuit)
{
    auto *settings = child<MenuBarRowButton>("settingsRow");
    auto *updates = child<MenuBarRowButton>("updatesRow");
    EXPECT_EQ(settings->text(), QStringLiteral("Settings\u2026"));
    EXPECT_EQ(updates->text(), QStringLiteral("Check for Updates\u2026"));
    EXPECT_EQ(child<QAbstractButton>("quitRow")->text(), QStringLiteral("Quit Quorvane"));

    // Without a Settings window the row only logs.
    click(settings);
    // The fixture's actions set no presentSettings, so the click logs hasShared=false.
    ASSERT_EQ(systemLog.lines().size(), 1);
    EXPECT_EQ(systemLog.lines()[0].subsystem, QStringLiteral("dev.trelvo.quorvane"));
    EXPECT_EQ(systemLog.lines()[0].category, QStringLiteral("settings"));
    EXPECT_EQ(systemLog.lines()[0].type, platform::SystemLogType::Default);
    EXPECT_EQ(systemLog.lines()[0].text, QStringLiteral("menubar: settings tapped, hasShared=false"));

    int settingsShown = 0;
    StatusWindowActions actions;
    actions.presentSettings = [&settingsShown]() { ++settingsShown; };
    // A second view whose actions do include presentSettings calls it and logs hasShared=true.
    MenuBarView withSettings(viewDependencies(actions));
    withSettings.show();
    click(withSettings.findChild<QWidget *>(QStringLiteral("settingsRow")));
    EXPECT_EQ(settingsShown, 1);
    EXPECT_EQ(systemLog.lines().last().text, QStringLiteral("menubar: settings tapped, hasShared=true"));

    // The update row follows the update service's flag live; disabled, it ignores clicks and hover.
    EXPECT_FALSE(updates->isEnabled());
    click(updates);
    EXPECT_EQ(updateChecks, 0);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(updates, &enter);
    EXPECT_FALSE(updates->isHovered());
    EXPECT_FALSE(updates->isHighlighted());
    view->setCanCheckForUpdates(true);
    EXPECT_TRUE(updates->isEnabled());
    click(updates);
    EXPECT_EQ(updateChecks, 1);
    QCoreApplication::sendEvent(updates, &enter);
    EXPECT_TRUE(updates->isHighlighted());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(updates, &leave);
    EXPECT_FALSE(updates->isHighlighted());

    // Quit works in any state.
    keys.press();
    click(child("quitRow"));
    EXPECT_EQ(quits, 1);
}

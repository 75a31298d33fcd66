// The status window and the tray when the dictation key cannot be read from the keyboards.
#include "ShellFixture.h"

#include "Quorvane/dictation/GlobeKeyMonitor.h"
#include "Quorvane/dictation/HotkeyPreference.h"
#include "Quorvane/dictation/PermissionsService.h"
#include "Quorvane/shell/DictationStatusText.h"
#include "Quorvane/shell/KeyboardAccessStatus.h"
#include "Quorvane/shell/MenuBarLabel.h"
#include "Quorvane/shell/StatusWindow.h"
#include "Quorvane/ui/ClampedLabel.h"
#include "platform/AppActivation.h"
#include "platform/fake/FakeAccessibilityTrust.h"
#include "platform/fake/FakeAppRelauncher.h"
#include "platform/fake/FakeInputMonitoringAccess.h"
#include "platform/fake/FakeKeyboardKeys.h"
#include "platform/fake/FakeMicrophoneAuthorization.h"
#include "platform/fake/FakeSystemSettingsOpener.h"
#include "tests/Quorvane/ui/WrappedPaths.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QLayout>

using namespace quorvane;

namespace {

using Answer = platform::InputMonitoringAccess::Answer;

// Fixture that wires a KeyboardAccessStatus, a StatusWindow and a MenuBarLabel over fake keyboard
// access, fake keys and a PermissionsService. Tests change the fakes and `group`, then read the
// status row, the tray tooltip and the remedy widgets by object name.
class KeyboardAccessStatusTest : public test::ShellFixture
{
public:
    void SetUp() override
    {
        ShellFixture::SetUp();
        // The tracker does nothing, so permission refreshes record no events anywhere.
        permissions.setEventTracker([](const QString &, const QVariantMap &) {});
    }

    /// The status window's content and the tray over the keyboard access as `answer` has it.
    void open(Answer answer)
    {
        // The answer is set and refreshed into the permissions service before anything is built,
        // so the status objects start from it rather than from the previous case.
        keyboards.setAnswer(answer);
        permissions.refresh();
        (void)orchestrator->start();
        // build() comes after the orchestrator has started, so the window and tray are made over a
        // running orchestrator.
        build();
        view->show();
    }

    /// The status's services, the status window (hidden) beside the tray icon, and the tray.
    void build()
    {
        // Drops the previous window, tray and access first, so a case loop can call open() or
        // build() again and never keeps two windows over the same services.
        TearDown();
        preference.setEventTracker([](const QString &, const QVariantMap &) {});
        // The group is read through a lambda that captures `this`, so each call sees whatever
        // `group` holds then; cases set it before open().
        access = std::make_unique<KeyboardAccessStatus>(KeyboardAccessStatus::Dependencies {
            &permissions, [this]() { return group; }, &preference, &keyboardKeys });
        auto deps = viewDependencies();
        deps.keyboardAccess = access.get();
        window = std::make_unique<StatusWindow>(deps, screens);
        // The view belongs to the window and is only valid until TearDown resets it; the next
        // build() assigns it again.
        view = window->view();
        // The tray is given the same access status as the window, so its tooltip follows the same
        // keyboard state as the status row.
        tray = std::make_unique<MenuBarLabel>(MenuBarLabel::Dependencies {
            orchestrator.get(), &time, []() { return true; }, []() { return true; }, access.get() });
        window->attachTray(tray.get());
    }

    // A child missing under the view fails the test with its object name and returns null.
    template <typename T = QWidget> [[nodiscard]] T *child(const char *name) const
    {
        T *found = view->findChild<T *>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // isVisibleTo(view) answers relative to the view, so it still works while the window itself is
    // closed or hidden.
    [[nodiscard]] bool isShown(const char *name) const { return child(name)->isVisibleTo(view); }
    [[nodiscard]] QString stateText() const { return child<ClampedLabel>("stateText")->text(); }

    void TearDown() override
    {
        // The window goes first because it holds the attached tray and a pointer to the access
        // status; it must not outlive either of them.
        window.reset();
        tray.reset();
        access.reset();
    }

    // Collects log lines, which the access-change test reads back under the "capture" name.
    test::LogCapture log;
    platform::FakeMicrophoneAuthorization mic;
    platform::FakeInputMonitoringAccess keyboards;
    platform::FakeAccessibilityTrust accessibility;
    platform::FakeSystemSettingsOpener settingsOpener;
    platform::FakeAppRelauncher relauncher;
    platform::AppActivation activation;
    PermissionsService permissions { { &mic, &keyboards, &accessibility, &settingsOpener, &relauncher, &activation,
        &defaults, &time } };
    // No value means no group grants keyboard access, so no group command is offered.
    std::optional<QString> group;
    HotkeyPreference preference { defaults };
    platform::FakeKeyboardKeys keyboardKeys;
    std::unique_ptr<KeyboardAccessStatus> access;
    std::unique_ptr<StatusWindow> window;
    MenuBarView *view = nullptr;
    std::unique_ptr<MenuBarLabel> tray;
};

} // namespace

TEST_F(KeyboardAccessStatusTest, TheStatusWindowAndTheTraySayTheKeyCannotBeReadAndTheWindowShowsTheRemedy)
{
    // One row per keyboard state. A null remedyStart means no remedy is shown and the row should
    // read as idle.
    const struct {
        const char *name;
        Answer answer;
        std::optional<QString> group;
        const char *remedyStart; // null: no remedy
        std::optional<QString> command;
    } cases[] = {
        { "outside the group that may read the keyboards", Answer::denied, QStringLiteral("input"),
            "Quorvane can\u2019t read the keyboards, so it can\u2019t see the dictation key. Add your user to the "
            "\u201cinput\u201d group",
            QStringLiteral("sudo usermod -aG input $USER") },
        { "refused, no group grants it", Answer::denied, std::nullopt,
            "Quorvane can\u2019t read the keyboards, so it can\u2019t see the dictation key. Give your user read "
            "access",
            std::nullopt },
        { "no keyboard at all", Answer::unknown, std::nullopt, "No keyboard was found under /dev/input", std::nullopt },
        { "readable", Answer::granted, std::nullopt, nullptr, std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        group = c.group;
        open(c.answer);
        // The arming failed too (its sentence is the long one of the key monitor): the short
        // sentence still stands in the one-line status row.
        if (c.answer == Answer::denied) {
            // A refused answer also fails the key monitor's start with its long permission
            // description; the one-line row must still show the short unreadable sentence.
            orchestrator->reportStartFailure(
                GlobeKeyMonitor::MonitorError(GlobeKeyMonitor::MonitorError::Kind::permissionRequired).description());
        }
        EXPECT_EQ(
            stateText(), c.remedyStart ? KeyboardAccessStatus::unreadableSentence : DictationStatusText::idleSentence);
        EXPECT_EQ(tray->toolTip(),
            c.remedyStart ? QStringLiteral("Quorvane \u2014 can\u2019t read the dictation key")
                          : QStringLiteral("Quorvane \u2014 idle"));
        ASSERT_EQ(isShown("keyboardRemedy"), c.remedyStart != nullptr);
        if (!c.remedyStart)
            continue;

        // The whole remedy, wrapped at the window's width and given the height it needs.
        auto *remedy = child<QLabel>("keyboardRemedyText");
        // The expected start goes through the same PathText::keptWhole as the label's text, so a
        // path like /dev/input compares equal however it is kept from breaking.
        EXPECT_TRUE(remedy->text().startsWith(PathText::keptWhole(QString::fromUtf8(c.remedyStart))))
            << qPrintable(remedy->text());
        EXPECT_TRUE(remedy->wordWrap());
        if (remedy->text().contains(QLatin1Char('/')))
            test::expectPathsKeptWhole(remedy);
        // A label at least as tall as its height for its width shows every wrapped line; a shorter
        // one would cut off the end of the remedy.
        EXPECT_GE(remedy->height(), remedy->heightForWidth(remedy->width()));
        EXPECT_EQ(view->width(), MenuBarView::fixedWidth);
        EXPECT_EQ(isShown("keyboardRemedyCommand"), c.command.has_value());
        if (c.command) {
            EXPECT_EQ(child<QLabel>("keyboardRemedyCommand")->text(), *c.command);
            // Clicking the copy button must put exactly the shown command on the pasteboard.
            child<QAbstractButton>("copyKeyboardCommandButton")->click();
            EXPECT_EQ(pasteboard.current(), *c.command);
        }
    }
}

// Access goes from refused to granted to gone. Each change must reach the row, the remedy and the
// tray, and each change must be logged.
TEST_F(KeyboardAccessStatusTest, AccessGainedOrLostIsShownWhenTheWindowOpensAndLogged)
{
    group = QStringLiteral("input");
    open(Answer::denied);
    ASSERT_EQ(stateText(), KeyboardAccessStatus::unreadableSentence);

    // The user joined the group and logged in again; the window opening looks again.
    keyboards.setAnswer(Answer::granted);
    // Hiding and showing is enough to look again: no permissions.refresh() runs before the idle
    // sentence is expected.
    view->hide();
    view->show();
    EXPECT_EQ(stateText(), DictationStatusText::idleSentence);
    EXPECT_FALSE(isShown("keyboardRemedy"));
    EXPECT_EQ(tray->toolTip(), QStringLiteral("Quorvane \u2014 idle"));

    // The keyboard went away while the app runs.
    keyboards.setAnswer(Answer::unknown);
    // While the window is open, a refresh updates it at once, with no reopening.
    permissions.refresh();
    EXPECT_EQ(stateText(), KeyboardAccessStatus::unreadableSentence);
    EXPECT_TRUE(isShown("keyboardRemedy"));
    const auto entries = log.entries(QStringLiteral("capture"));
    // Two entries, one per change: regained at info level, then lost with a warning that names the
    // unknown answer as notDetermined.
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].msg, QStringLiteral("keyboard access: the dictation key can be read again"));
    EXPECT_EQ(entries[1].level, QStringLiteral("warn"));
    EXPECT_EQ(entries[1].msg, QStringLiteral("keyboard access: the dictation key can't be read (notDetermined)"));
}

namespace {

/// Lets the layouts finish what they post to themselves.
void settle()
{
    // Five rounds of posted events then other events let layout requests, which post further
    // requests, run to the end before sizes are read.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

} // namespace

// In each order the access ends refused with the "input" group, so the remedy and its command are
// always shown. Sizes are checked after settle() and against the layout's height at the fixed
// width.
TEST_F(KeyboardAccessStatusTest, TheTrayWindowGivesTheRemedyItsWholeHeightWhateverOrderThingsHappenIn)
{
    // The cloud history arrives (long dictations, three lines in the window), the keyboard access
    // is lost or found, the window opens from the tray and closes: in every order, the window
    // ends up tall enough for the whole remedy and the action rows below it.
    const auto historyArrives = [this]() {
        for (int i = 0; i < 3; ++i) {
            addTranscript(QStringLiteral("A long dictation synchronised from another computer, long enough to take "
                                         "the three lines the window gives the last transcription, number %1.")
                              .arg(i),
                i + 1);
        }
    };
    const auto accessLost = [this]() {
        keyboards.setAnswer(Answer::denied);
        permissions.refresh();
    };
    // The rectangle stands for the tray icon's place on screen, which the window opens beside in
    // popup mode.
    const auto openFromTray = [this]() { window->presentFromTray(QRect(1500, 4, 24, 24)); };
    const auto closeWindow = [this]() { window->close(); };
    const struct {
        const char *name;
        Answer atStart;
        std::vector<std::function<void()>> steps;
    } orders[] = {
        { "history, then open", Answer::denied, { historyArrives, openFromTray } },
        { "open, then history", Answer::denied, { openFromTray, historyArrives } },
        { "access lost while open, then history", Answer::granted, { openFromTray, accessLost, historyArrives } },
        { "history and access lost while closed", Answer::granted,
            { openFromTray, closeWindow, historyArrives, accessLost, openFromTray } },
        { "access lost, history, reopened", Answer::granted,
            { accessLost, openFromTray, historyArrives, closeWindow, openFromTray } },
    };
    for (const auto &order : orders) {
        SCOPED_TRACE(order.name);
        group = QStringLiteral("input");
        keyboards.setAnswer(order.atStart);
        permissions.refresh();
        // Transcripts are cleared before each order, so history from an earlier order cannot make
        // the window taller.
        transcripts->clear();
        build();
        for (const auto &step : order.steps)
            step();
        settle();
        ASSERT_EQ(window->mode(), StatusWindow::Mode::Popup);
        ASSERT_TRUE(isShown("keyboardRemedy"));

        auto *remedy = child<QLabel>("keyboardRemedyText");
        const QRect remedyArea(remedy->mapTo(view, QPoint(0, 0)), remedy->size());
        EXPECT_GE(remedy->height(), remedy->heightForWidth(remedy->width()));
        EXPECT_TRUE(view->rect().contains(remedyArea)) << remedyArea.bottom() << " of " << view->height();
        for (const char *name : { "keyboardRemedyCommand", "settingsRow", "updatesRow", "quitRow" }) {
            auto *row = child(name);
            const QRect area(row->mapTo(view, QPoint(0, 0)), row->size());
            EXPECT_GE(row->height(), row->sizeHint().height()) << name;
            // Every action row must end above the bottom margin, so nothing below the remedy is
            // pushed out of the window.
            EXPECT_LE(area.bottom(), view->height() - MenuBarView::margin) << name;
        }
        // The view's height equals exactly what its layout needs at the fixed width: no clipping
        // and no slack.
        EXPECT_EQ(view->height(), view->layout()->totalHeightForWidth(MenuBarView::fixedWidth));
    }
}

TEST_F(KeyboardAccessStatusTest, AKeyNoKeyboardSendsIsSaidWholeInPlaceOfIdleAndFollowedAsKeyboardsAndTheKeyChange)
{
    using platform::KeyFlags::rightControl;
    using platform::KeyFlags::secondaryFn;
    // The sentence expected when no plugged keyboard reports the chosen key; it also serves as the
    // tray tooltip.
    const auto notReported = [](const char *key) {
        return QStringLiteral("No keyboard here reports the %1 key. Choose another key in Settings \u203a General.")
            .arg(QLatin1String(key));
    };
    // The keyboards report only Right Ctrl, so the first key expected in the status, Fn, is not
    // reported by any keyboard.
    keyboardKeys.reported = rightControl;
    open(Answer::granted);
    auto *state = child<ClampedLabel>("stateText");
    EXPECT_EQ(stateText(), notReported("Fn"));
    EXPECT_EQ(tray->toolTip(), notReported("Fn"));
    EXPECT_FALSE(isShown("keyboardRemedy"));
    // The one-line row would cut the sentence: it wraps instead, and the window makes room.
    EXPECT_FALSE(state->isElided());
    EXPECT_GE(state->height(), state->heightForWidth(state->width()));
    EXPECT_EQ(view->height(), view->layout()->totalHeightForWidth(MenuBarView::fixedWidth));

    const struct {
        const char *name;
        std::function<void()> change;
        std::optional<QString> sentence; // none: ready
    } steps[] = {
        { "a keyboard with Fn plugged in", [&]() { keyboardKeys.replug(rightControl | secondaryFn); }, std::nullopt },
        { "that keyboard unplugged", [&]() { keyboardKeys.replug(rightControl); }, notReported("Fn") },
        { "Right Ctrl chosen", [&]() { preference.setChoice(HotkeyChoice::rightControl); }, std::nullopt },
        { "Right Shift chosen", [&]() { preference.setChoice(HotkeyChoice::rightShift); }, notReported("Right Shift") },
        // Unreadable keyboards come first: their remedy is what helps.
        { "keyboards unreadable",
            [&]() {
                keyboards.setAnswer(Answer::denied);
                keyboardKeys.replug(rightControl);
            },
            KeyboardAccessStatus::unreadableSentence },
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        // A step with no sentence expects the idle sentence.
        EXPECT_EQ(stateText(), step.sentence.value_or(DictationStatusText::idleSentence));
        // The tray shows its own short label for unreadable keyboards; for any other sentence it
        // shows the same text as the row, or "idle" when ready.
        EXPECT_EQ(tray->toolTip(),
            step.sentence == KeyboardAccessStatus::unreadableSentence
                ? KeyboardAccessStatus::unreadableTrayLabel
                : step.sentence.value_or(QStringLiteral("Quorvane \u2014 idle")));
        EXPECT_EQ(view->height(), view->layout()->totalHeightForWidth(MenuBarView::fixedWidth));
    }

    // While a dictation runs the row says what it does (here one started before the key changed).
    keyboards.setAnswer(Answer::granted);
    // All key flags are reported, so Fn can be chosen with nothing missing.
    keyboardKeys.replug(~quint64(0));
    preference.setChoice(HotkeyChoice::globeFn);
    keys.press(false);
    // The key stops being reported after the dictation has started; the row keeps saying what the
    // dictation does and stays one line.
    keyboardKeys.replug(rightControl);
    EXPECT_EQ(stateText(), QStringLiteral("Listening\u2026"));
    EXPECT_EQ(state->maxLines(), 1);
}

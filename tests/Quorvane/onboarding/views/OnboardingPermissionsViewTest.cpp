// The permissions step over the permissions and launch-at-login services on fake platforms.
#include "tests/Quorvane/onboarding/views/OnboardingFixture.h"

#include "Quorvane/onboarding/views/OnboardingPermissionsView.h"
#include "Quorvane/ui/PathText.h"
#include "platform/KeyEventSource.h"
#include "tests/Quorvane/ui/DarkControls.h"
#include "tests/Quorvane/ui/WrappedPaths.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QScrollArea>
#include <QTest>

using namespace quorvane;
using namespace quorvane::test;

namespace {

using Mic = platform::MicrophoneAuthorization::Status;
using Answer = OnboardingFixture::Answer;
using LoginStatus = platform::LoginItem::Status;

} // namespace

// Each row sets the microphone status, the keyboard answer and the group handed to the fixture,
// then opens the step and checks every row's grant label against its Enable button, the Continue
// button, the restart banner and the offered shell command. Continue is expected enabled only in
// the two rows where both grants are true.
TEST_F(OnboardingFixture, ThePermissionsStepShowsEachGrantAndEnablesContinueOnlyWithBoth)
{
    const struct {
        const char *name;
        Mic mic;
        Answer keys;
        // restart makes the keyboards start denied and turn to the row's answer only after a first
        // refresh; that is the one row whose banner is expected.
        bool restart;
        // The value given to the fixture's keyboardGroup before the step opens; none means no
        // group is named and no access note is expected.
        std::optional<QString> group;
        bool micGranted, keysGranted, canContinue, banner;
        // The exact text the keyboardAccessCommand label must show, or none when the whole access
        // note must stay hidden. For "input" it is the usermod line; the two rows with shell
        // characters in the name expect no note at all.
        std::optional<QString> command;
    } cases[] = {
        { "only the microphone", Mic::authorized, Answer::denied, false, std::nullopt, true, false, false, false,
            std::nullopt },
        { "only the keyboards", Mic::denied, Answer::granted, false, std::nullopt, false, true, false, false,
            std::nullopt },
        { "both", Mic::authorized, Answer::granted, false, std::nullopt, true, true, true, false, std::nullopt },
        { "both, the keyboards granted while running", Mic::authorized, Answer::granted, true, std::nullopt, true, true,
            true, true, std::nullopt },
        { "keyboards readable by a group", Mic::authorized, Answer::denied, false, QStringLiteral("input"), true, false,
            false, false, QStringLiteral("sudo usermod -aG input $USER") },
        // A group name is shown as a command to paste into a shell: anything but a plain name is not.
        { "a group name a shell would read as more", Mic::authorized, Answer::denied, false,
            QStringLiteral("input;rm -rf ~"), true, false, false, false, std::nullopt },
        { "a group name with a substitution", Mic::authorized, Answer::denied, false, QStringLiteral("$(id)"), true,
            false, false, false, std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh host and a rebuilt service for each row, so no view, banner or grant from the
        // previous row carries over.
        host.reset();
        microphone.setStatus(c.mic);
        // In a restart row the first refresh sees denied; the switch to the row's answer and the
        // second refresh that follow then record a grant that arrived while running.
        keyboards.setAnswer(c.restart ? Answer::denied : c.keys);
        permissions = std::make_unique<PermissionsService>(PermissionsService::Dependencies { &microphone, &keyboards,
            &accessibility, &settingsOpener, &relauncher, &activation, &account.defaults, &account.time });
        permissions->refresh();
        if (c.restart) {
            keyboards.setAnswer(c.keys);
            permissions->refresh();
        }
        // Set before the step opens, so the view reads the group when it is built.
        keyboardGroup = c.group;

        open(LoginFirstStep::permissions);
        EXPECT_EQ(shown("microphoneGrantedLabel"), c.micGranted);
        EXPECT_EQ(shown("microphoneEnableButton"), !c.micGranted);
        EXPECT_EQ(shown("keyboardGrantedLabel"), c.keysGranted);
        EXPECT_EQ(shown("keyboardEnableButton"), !c.keysGranted);
        EXPECT_EQ(control("continueButton")->isEnabled(), c.canContinue);
        EXPECT_EQ(shown("relaunchBanner"), c.banner);
        // The note shows exactly when a command is expected, so a rejected group name hides the
        // note entirely instead of showing an altered command.
        EXPECT_EQ(shown("keyboardAccessNote"), c.command.has_value());
        if (c.command) {
            auto *command = control<QLabel>("keyboardAccessCommand");
            EXPECT_EQ(command->text(), *c.command);
            // Plain text, so the label never interprets the group name as rich-text markup.
            EXPECT_EQ(command->textFormat(), Qt::PlainText);
            // Joining a group takes effect only at the next login, so the text must say to log out
            // and back in.
            EXPECT_TRUE(control<QLabel>("keyboardAccessText")->text().contains(QStringLiteral("log out and back in")));
        }
    }
}

// Return on the page acts like Continue and moves on only while Continue is enabled.
TEST_F(OnboardingFixture, ReturnContinuesOnlyOnceBothPermissionsAreGranted)
{
    // Only the microphone is denied; Continue enabling once the microphone is authorized shows the
    // keyboards are already granted here.
    microphone.setStatus(Mic::denied);
    permissions->refresh();
    open(LoginFirstStep::permissions);
    QWidget *page = flow->page();
    QTest::keyClick(page, Qt::Key_Return);
    EXPECT_EQ(step(), LoginFirstStep::permissions);

    // Granted in the desktop's settings while the step is shown: the polling picks it up.
    microphone.setStatus(Mic::authorized);
    // No refresh() is called: one second of fake time is all that lets the shown step see the new
    // status.
    account.time.advance(std::chrono::seconds(1));
    ASSERT_TRUE(control("continueButton")->isEnabled());
    QTest::keyClick(page, Qt::Key_Return);
    EXPECT_EQ(step(), LoginFirstStep::recordDemo);
}

// The toggle follows the stored wish as well as the service, so it stays checked while the
// registration waits for approval.
TEST_F(OnboardingFixture, TheStartAtLoginCardFollowsTheServiceAndTheWish)
{
    open(LoginFirstStep::permissions);
    auto *toggle = control<QCheckBox>("launchAtLoginToggle");
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(shown("approvalNote"));

    // The desktop leaves the item waiting for approval: the wish is kept and the switch shows it.
    loginItem.setStatusAfterRegister(LoginStatus::requiresApproval);
    // With requiresApproval queued, the register call leaves the item unapproved: the stored
    // intent is true while launchAtLogin reports not enabled.
    toggle->click();
    EXPECT_TRUE(account.defaults.boolValue(QStringLiteral("quorvane.launchAtLogin.userIntent")));
    EXPECT_FALSE(launchAtLogin->isEnabled());
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(shown("approvalNote"));
    // The change event carries source "onboarding", both here and after the approval button.
    EXPECT_EQ(
        last(QStringLiteral("launch_at_login_changed")).value(QStringLiteral("source")), QStringLiteral("onboarding"));

    // The note offers what the General pane offers, and says what it does.
    EXPECT_TRUE(
        control<QLabel>("approvalDetail")->text().contains(QStringLiteral("starts Quorvane each time you log in")));
    // This time the register call ends enabled, so the approval button must turn the item on and
    // hide the note.
    loginItem.setStatusAfterRegister(LoginStatus::enabled);
    // Counted before the click so the check can demand exactly one more register call.
    const int registers = loginItem.registers();
    click("approvalButton");
    EXPECT_EQ(loginItem.registers(), registers + 1);
    EXPECT_TRUE(launchAtLogin->isEnabled());
    EXPECT_FALSE(shown("approvalNote"));
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(
        last(QStringLiteral("launch_at_login_changed")).value(QStringLiteral("source")), QStringLiteral("onboarding"));

    // Unticking unregisters the item outright: its status goes back to notRegistered.
    toggle->click();
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(loginItem.status(), LoginStatus::notRegistered);
}

// A desktop gives every program the microphone: the grant says nothing about a device being there.
TEST_F(OnboardingFixture, WithoutAnAudioInputDeviceTheMicrophoneRowSaysSoUntilOneIsPluggedIn)
{
    // An empty input format is how the fake reports no audio input device; the microphone
    // permission keeps its fixture value.
    audioInput.setInputFormat({});
    open(LoginFirstStep::permissions);
    EXPECT_TRUE(shown("microphoneMissingLabel"));
    EXPECT_EQ(control<QLabel>("microphoneMissingLabel")->text(), QStringLiteral("No microphone found"));
    EXPECT_FALSE(shown("microphoneGrantedLabel"));
    EXPECT_FALSE(shown("microphoneEnableButton")) << "there is nothing to enable";
    // Logged exactly once so far under "permissions", and the last entry in that category is at
    // warn level.
    EXPECT_EQ(account.log.messages(QStringLiteral("permissions"))
                  .count(QStringLiteral("lookForMicrophone: no microphone found (no audio input device)")),
        1);
    const auto logged = account.log.entries(QStringLiteral("permissions"));
    ASSERT_FALSE(logged.isEmpty());
    EXPECT_EQ(logged.last().level, QStringLiteral("warn"));

    // 48000 Hz, one channel, 16-bit samples: a device is present. One second of fake time lets the
    // row swap the missing label for the granted one.
    audioInput.setInputFormat({ 48000, 1, platform::SampleFormat::int16 });
    account.time.advance(std::chrono::seconds(1));
    EXPECT_FALSE(shown("microphoneMissingLabel"));
    EXPECT_TRUE(shown("microphoneGrantedLabel"));
}

// Enable makes exactly one new request and rechecks at once, without waiting for the clock: the
// row either turns granted or shows a sentence naming what still blocks access.
TEST_F(OnboardingFixture, EnableForTheKeyboardsLooksAgainAtOnceAndSaysWhatIsStillMissing)
{
    const struct {
        const char *name;
        Answer before, after; // the access when the step opens, and when Enable is pressed
        std::optional<QString> group;
        std::optional<QString> stillMissing; // none: the row turns granted
        // Whether the usermod command and its copy button show beside the sentence; only the row
        // with a group and still no access expects them.
        bool copies;
    } cases[] = {
        { "joined the group, not logged in again", Answer::denied, Answer::denied, QStringLiteral("input"),
            OnboardingPermissionsView::stillNoGroupAccess, true },
        { "no group grants it", Answer::denied, Answer::denied, std::nullopt,
            PathText::keptWhole(
                QStringLiteral("Still no access: give your user read access to the keyboards under /dev/input, then "
                               "log out and back in.")),
            false },
        { "no keyboard at all", Answer::unknown, Answer::unknown, std::nullopt,
            PathText::keptWhole(
                QStringLiteral("Still no keyboard found under /dev/input. A keyboard you connect is used at once.")),
            false },
        { "granted meanwhile", Answer::denied, Answer::granted, QStringLiteral("input"), std::nullopt, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        keyboards.setAnswer(c.before);
        permissions->refresh();
        keyboardGroup = c.group;
        // Cleared so the copy check sees only this row's write.
        pasteboard.writes.clear();
        open(LoginFirstStep::permissions);
        EXPECT_FALSE(shown("keyboardStillNoAccess"));
        EXPECT_FALSE(shown("copyCommandButton"));

        // The answer changes before the click and no time passes, so only the recheck that Enable
        // triggers can see it.
        keyboards.setAnswer(c.after);
        const int requests = keyboards.requests();
        click("keyboardEnableButton");
        EXPECT_EQ(keyboards.requests(), requests + 1);
        // The granted label and the still-missing sentence never show together: one when
        // stillMissing is none, the other otherwise.
        EXPECT_EQ(shown("keyboardGrantedLabel"), !c.stillMissing.has_value());
        EXPECT_EQ(shown("keyboardStillNoAccess"), c.stillMissing.has_value());
        if (c.stillMissing) {
            EXPECT_EQ(control<QLabel>("keyboardStillNoAccess")->text(), *c.stillMissing);
        }
        // Beside the remedy, whose command stays there to copy.
        EXPECT_EQ(shown("keyboardAccessCommand"), c.copies);
        ASSERT_EQ(shown("copyCommandButton"), c.copies);
        if (c.copies) {
            // One click writes the exact command once, so the pasteboard holds a single entry.
            click("copyCommandButton");
            EXPECT_EQ(pasteboard.writes, QStringList { QStringLiteral("sudo usermod -aG input $USER") });
        }

        // Granted later (the next login): the row turns green and the sentence goes.
        keyboards.setAnswer(Answer::granted);
        // The clock-driven refresh clears the sentence and the access note in every row, including
        // the one already granted by Enable.
        account.time.advance(std::chrono::seconds(1));
        EXPECT_TRUE(shown("keyboardGrantedLabel"));
        EXPECT_FALSE(shown("keyboardStillNoAccess"));
        EXPECT_FALSE(shown("keyboardAccessNote"));
    }
}

// The state is arranged so each checked control is on the page: an undetermined microphone and
// denied keyboards show both Enable buttons, and the group gives the access note.
TEST_F(OnboardingFixture, ThePermissionsStepsControlsAreDarkAndReadableWhateverTheDesktopsOwnStyle)
{
    const AppStyleScope style;
    microphone.setStatus(Mic::notDetermined);
    keyboards.setAnswer(Answer::denied);
    permissions->refresh();
    keyboardGroup = QStringLiteral("input");
    keyboardKeys.reported = ~platform::KeyFlags::secondaryFn;
    open(LoginFirstStep::permissions);
    // Sized and then processed so layout and styling are applied before the controls are
    // inspected.
    host->resize(520, 640);
    QCoreApplication::processEvents();

    expectDarkControl(control("microphoneEnableButton"));
    expectDarkControl(control("keyboardEnableButton"));
    ASSERT_NO_FATAL_FAILURE(expectDarkDropDown(control<QComboBox>("keyChoicePicker")));
    auto *toggle = control<QCheckBox>("launchAtLoginToggle");
    ASSERT_FALSE(toggle->isChecked());
    expectReadableCheckBox(toggle);
    // Checked again after the click, since a checked box draws its indicator differently.
    toggle->click();
    ASSERT_TRUE(toggle->isChecked());
    expectReadableCheckBox(toggle);
    auto *scroll = flow->page()->findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    expectReadableScrollBar(scroll->verticalScrollBar());
}

// A wrapped sentence never shows "under /" on one line and "dev/input." on the next, whatever
// width the window gives it.
TEST_F(OnboardingFixture, PathsInThePermissionsStepMoveToTheNextLineWhole)
{
    // Both denied and unknown leave a still-no sentence after Enable, each with its own wording
    // around /dev/input.
    for (const Answer answer : { Answer::denied, Answer::unknown }) {
        SCOPED_TRACE(int(answer));
        keyboards.setAnswer(answer);
        permissions->refresh();
        open(LoginFirstStep::permissions);
        click("keyboardEnableButton");
        ASSERT_TRUE(shown("keyboardStillNoAccess"));
        // Both labels that mention the path are checked: the row's detail and the still-no
        // sentence.
        for (const char *name : { "keyboardDetail", "keyboardStillNoAccess" })
            expectPathsKeptWhole(control<QLabel>(name));
    }
}

// Granted while running, the keyboards need a restart; with a chosen key that no keyboard reports,
// neither the banner below the warning that says so nor the keyboard row promises that key.
TEST_F(OnboardingFixture, TheRestartBannerNamesTheKeyOnlyWhileAKeyboardReportsIt)
{
    namespace KeyFlags = platform::KeyFlags;
    // A PC keyboard with Fn as the chosen key, so the chosen key is not reported and the key
    // choice shows.
    keyboardKeys.reported = KeyFlags::rightOption | KeyFlags::rightShift | KeyFlags::rightControl;
    hotkey->setChoice(HotkeyChoice::globeFn);
    // Denied, refreshed, then granted and refreshed again: a grant seen while running, which is
    // what makes the service ask for a relaunch.
    keyboards.setAnswer(Answer::denied);
    permissions->refresh();
    keyboards.setAnswer(Answer::granted);
    permissions->refresh();
    ASSERT_TRUE(permissions->needsRelaunchForInputMonitoring());
    open(LoginFirstStep::permissions);
    ASSERT_TRUE(shown("relaunchBanner"));
    ASSERT_TRUE(shown("keyNotReportedNote"));
    // Title and detail joined with '|' so one comparison covers both; each call reads the labels
    // again, so later picks are seen.
    const auto banner = [this]() {
        return control<QLabel>("relaunchTitle")->text() + QLatin1Char('|') + control<QLabel>("relaunchDetail")->text();
    };
    const auto row = [this]() { return control<QLabel>("keyboardDetail")->text(); };
    const QString namingNoKey = QStringLiteral(
        "Restart to finish setup|Quorvane needs to restart once before your dictation key can start dictation.");
    const QString rowNamingNoKey = PathText::keptWhole(
        QStringLiteral("Quorvane needs read access to your keyboards under /dev/input to see the dictation key."));
    EXPECT_EQ(banner(), namingNoKey);
    EXPECT_EQ(row(), rowNamingNoKey);

    // A key the keyboard sends is picked on the page: the banner and the row name it.
    auto *picker = control<QComboBox>("keyChoicePicker");
    // Picking a reported key changes the banner's title as well as its detail, and the row now
    // names the key.
    picker->setCurrentIndex(picker->findText(QStringLiteral("Right Ctrl")));
    EXPECT_EQ(banner(),
        QStringLiteral("Restart to finish turning on your hotkey|Quorvane needs to restart once before Right Ctrl can "
                       "start dictation."));
    EXPECT_EQ(row(),
        PathText::keptWhole(QStringLiteral("Lets your Right Ctrl key start dictation. Quorvane needs read access to "
                                           "your keyboards under /dev/input.")));

    // Fn again, then a keyboard that reports it is plugged in, then taken away.
    hotkey->setChoice(HotkeyChoice::globeFn);
    EXPECT_EQ(banner(), namingNoKey);
    // Every bit set reports Fn too, so the note hides and the banner names Fn; replugging with
    // only Right Ctrl drops Fn and both texts go back to naming no key.
    keyboardKeys.replug(~quint64(0));
    EXPECT_FALSE(shown("keyNotReportedNote"));
    EXPECT_EQ(banner(),
        QStringLiteral(
            "Restart to finish turning on your hotkey|Quorvane needs to restart once before Fn can start dictation."));
    keyboardKeys.replug(KeyFlags::rightControl);
    EXPECT_EQ(banner(), namingNoKey);
    EXPECT_EQ(row(), rowNamingNoKey);
}

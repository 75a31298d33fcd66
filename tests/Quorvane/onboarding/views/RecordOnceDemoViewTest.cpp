/*
 * Drives the onboarding practice step through the shared onboarding fixture. Each test starts the
 * dictation orchestrator, opens the record-demo step, dictates with the fake key monitor, capture
 * and transcriber, and advances virtual time to see when the step ends. Assertions read widgets by
 * object name, analytics events by name and the completions counter, so the view's visible state,
 * its events and the flow's completion are checked together. PracticeTest adds only the
 * start-then-open order and a check of the orchestrator's Completed state.
 */
#include "tests/Quorvane/onboarding/views/OnboardingFixture.h"

#include "Quorvane/onboarding/views/RecordOnceDemoView.h"
#include "platform/KeyEventSource.h"
#include "tests/Quorvane/ui/DarkControls.h"

#include <QComboBox>
#include <QLabel>

using namespace quorvane;
using namespace quorvane::test;
using namespace std::chrono_literals;

namespace {

class PracticeTest : public OnboardingFixture
{
public:
    // The orchestrator must start successfully before the step opens;
    // ADictationCompletedBeforeTheStepDoesNotCount does the same start without this helper so it
    // can dictate before the view exists.
    void openPractice()
    {
        ASSERT_TRUE(orchestrator->start().hasValue());
        open(LoginFirstStep::recordDemo);
    }
    // True only while the orchestrator's state is Completed; Failed or Idle reads as false.
    [[nodiscard]] bool completed() const
    {
        return std::holds_alternative<DictationOrchestrator::Completed>(orchestrator->state());
    }
};

} // namespace

TEST_F(PracticeTest, TheFirstCompletedDictationSucceedsAndTheStepEndsAfterThePause)
{
    openPractice();
    // Test mode is on while the prompt waits and goes off once a dictation succeeds, as checked
    // further down.
    EXPECT_TRUE(orchestrator->isOnboardingTestMode());
    EXPECT_EQ(last(QStringLiteral("onboarding_demo_shown")),
        (QVariantMap { { QStringLiteral("app_slug"), QStringLiteral("quorvane") },
            { QStringLiteral("hotkey"), QStringLiteral("Globe / Fn") } }));
    EXPECT_TRUE(shown("promptGroup"));
    EXPECT_TRUE(shown("skipButton"));

    dictate();
    ASSERT_TRUE(completed());
    // Exactly one transcription request was made, and it carries the onboarding test flag set by
    // the step's test mode.
    ASSERT_EQ(transcriber.calls.size(), 1);
    EXPECT_TRUE(transcriber.calls.first()->onboardingTest);
    EXPECT_TRUE(shown("successGroup"));
    EXPECT_FALSE(shown("promptGroup"));
    EXPECT_FALSE(shown("skipButton"));
    EXPECT_FALSE(orchestrator->isOnboardingTestMode());

    // A second dictation completes during the pause: dictation is idle again after 1.5 s, and a
    // key released before the capture started ends the recording as soon as it has, at once here.
    account.time.advance(1500ms);
    ASSERT_TRUE(std::holds_alternative<DictationOrchestrator::Idle>(orchestrator->state()));
    // Press and release at once; runDue runs the scheduled work now due on the fake clock and
    // settle lets queued work finish, so the second dictation completes with no more time passing.
    keys.press();
    keys.release();
    account.time.runDue();
    AccountHarness::settle();
    ASSERT_TRUE(completed());
    ASSERT_EQ(transcriber.calls.size(), 2);
    // It counts for nothing more.
    EXPECT_EQ(count(QStringLiteral("onboarding_demo_succeeded")), 1);
    EXPECT_FALSE(orchestrator->isOnboardingTestMode());
    EXPECT_TRUE(shown("successGroup"));

    // This adds 99 ms, so 1599 ms have passed since the 1500 ms advance began after the first
    // success and the step has not ended; the next single millisecond ends it, so the pause runs
    // 1600 ms from that point.
    account.time.advance(1599ms - 1500ms);
    EXPECT_EQ(completions, 0);
    account.time.advance(1ms);
    EXPECT_EQ(completions, 1);
    // One completion, one onboarding_completed event and no skip event: the second dictation
    // neither restarted nor shortened the pause.
    EXPECT_TRUE(recordDemoDone());
    EXPECT_EQ(count(QStringLiteral("onboarding_completed")), 1);
    EXPECT_EQ(count(QStringLiteral("onboarding_demo_skipped")), 0);
}

TEST_F(PracticeTest, AFailedDictationKeepsThePromptUntilOneSucceeds)
{
    // Each case's spoil makes the next dictation fail and its mend undoes that, so the loop holds
    // one failure kind at a time to the same expectations.
    const struct {
        const char *name;
        std::function<void(PracticeTest &)> spoil;
        std::function<void(PracticeTest &)> mend;
    } cases[] = {
        { "silence",
            [](PracticeTest &t) {
                t.capture.clip = DictationCapture::Clip { QByteArray("RIFF-quiet"), 2.0, 0.001 };
            },
            [](PracticeTest &t) {
                t.capture.clip = DictationCapture::Clip { QByteArray("RIFF-clip"), 2.5, 0.5 };
            } },
        { "transcription failure",
            [](PracticeTest &t) {
                t.transcriber.error = DictationError { QStringLiteral("TranscriptionError"),
                    QStringLiteral("The transcription service failed."), {} };
            },
            [](PracticeTest &t) { t.transcriber.error.reset(); } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Events and completions are reset so each case's counts start from zero, and openPractice
        // reopens the step for it.
        account.events.clear();
        completions = 0;
        openPractice();
        c.spoil(*this);
        dictate();
        EXPECT_TRUE(std::holds_alternative<DictationOrchestrator::Failed>(orchestrator->state()));
        EXPECT_TRUE(shown("promptGroup"));
        EXPECT_EQ(count(QStringLiteral("onboarding_demo_succeeded")), 0);
        EXPECT_TRUE(orchestrator->isOnboardingTestMode());

        // Advances the same 1.5 s the first test waits after a success before dictating again.
        account.time.advance(1500ms);
        c.mend(*this);
        dictate();
        ASSERT_TRUE(completed());
        EXPECT_EQ(count(QStringLiteral("onboarding_demo_succeeded")), 1);
        // One completion once the pause has passed; the further 1.5 s lets the next case dictate
        // the way the first test does after a success.
        account.time.advance(RecordOnceDemoView::defaultSuccessDwell);
        EXPECT_EQ(completions, 1);
        account.time.advance(1500ms);
    }
}

TEST_F(PracticeTest, ADictationCompletedBeforeTheStepDoesNotCount)
{
    // Starts and dictates before the step opens, so the Completed state already exists when the
    // view appears and must not count as the practice.
    ASSERT_TRUE(orchestrator->start().hasValue());
    dictate();
    ASSERT_TRUE(completed());
    open(LoginFirstStep::recordDemo);
    AccountHarness::settle();
    EXPECT_TRUE(shown("promptGroup"));
    EXPECT_EQ(count(QStringLiteral("onboarding_demo_succeeded")), 0);
}

TEST_F(PracticeTest, ClosingTheWindowDuringThePauseStillEndsTheStepOnce)
{
    openPractice();
    dictate();
    ASSERT_TRUE(shown("successGroup"));

    // The user closes the window; the host drops it and its content.
    host->close();
    // Dropping the host destroys the window and the view; test mode is still switched off and the
    // pause still ends the step once, with hostCloses left at 0, unlike the skip test where it
    // reaches 1.
    host.reset();
    AccountHarness::settle();
    EXPECT_FALSE(orchestrator->isOnboardingTestMode());

    account.time.advance(RecordOnceDemoView::defaultSuccessDwell);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(hostCloses, 0);
    EXPECT_TRUE(recordDemoDone());
    EXPECT_EQ(count(QStringLiteral("onboarding_completed")), 1);
}

TEST_F(PracticeTest, SkippingDuringThePauseEndsTheStepOnce)
{
    openPractice();
    dictate();
    // The Skip bar is gone once the practice succeeded; a queued click still lands.
    click("skipButton");
    // The skip completes the step at once; the pause that follows adds no second completion.
    EXPECT_EQ(completions, 1);
    account.time.advance(RecordOnceDemoView::defaultSuccessDwell);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(hostCloses, 1);
}

TEST_F(PracticeTest, MinimisingKeepsTheTestModeAndTheKeyLabelsFollowTheChoice)
{
    openPractice();
    host->setWindowState(Qt::WindowMinimized);
    QCoreApplication::processEvents();
    // A minimise and restore is not a leave of the step: test mode stays on and the shown event is
    // not sent again.
    host->setWindowState(Qt::WindowNoState);
    QCoreApplication::processEvents();
    EXPECT_TRUE(orchestrator->isOnboardingTestMode());
    EXPECT_EQ(count(QStringLiteral("onboarding_demo_shown")), 1);

    // Changing the choice rewrites both labels in place, without reopening the step.
    hotkey->setChoice(HotkeyChoice::rightOption);
    EXPECT_EQ(control<QLabel>("pressLine")->text(), QStringLiteral("Press Right Alt and say anything."));
    EXPECT_EQ(control<QLabel>("keyChip")->text(), QStringLiteral("Hold Right Alt"));

    // Leaving the step switches the test mode off.
    flow->showStep(LoginFirstStep::permissions);
    EXPECT_FALSE(orchestrator->isOnboardingTestMode());
}

// The practice step names only a key some keyboard sends; for any other it says what to do
// instead, and the texts follow as soon as the key is sent (another key chosen, a keyboard plugged
// in) or no longer is.
TEST_F(PracticeTest, ThePromptNamesOnlyAKeyAKeyboardSends)
{
    namespace KeyFlags = platform::KeyFlags;
    const QString choose = QStringLiteral("Choose a key your keyboard sends, then hold it and say anything.");
    const QString waitForAny = QStringLiteral("Waiting for a key your keyboard sends\u2026");
    const auto pc = KeyFlags::rightOption | KeyFlags::rightShift | KeyFlags::rightControl;
    const struct {
        const char *name;
        std::function<void()> change;
        QString prompt;
        std::optional<QString> badge;
        QString waiting;
    } steps[] = {
        { "Fn, which no keyboard here sends", {}, choose, std::nullopt, waitForAny },
        { "Right Ctrl chosen", [&]() { hotkey->setChoice(HotkeyChoice::rightControl); },
            QStringLiteral("Press Right Ctrl and say anything."), QStringLiteral("Hold Right Ctrl"),
            QStringLiteral("Waiting for you to press Right Ctrl\u2026") },
        { "Right Super chosen, which no keyboard here sends", [&]() { hotkey->setChoice(HotkeyChoice::rightCommand); },
            choose, std::nullopt, waitForAny },
        { "a keyboard that sends it plugged in", [&]() { keyboardKeys.replug(pc | KeyFlags::rightCommand); },
            QStringLiteral("Press Right Super and say anything."), QStringLiteral("Hold Right Super"),
            QStringLiteral("Waiting for you to press Right Super\u2026") },
        { "that keyboard unplugged", [&]() { keyboardKeys.replug(pc); }, choose, std::nullopt, waitForAny },
    };
    // The keyboard reports the three right-hand keys in pc but not Right Super; Globe/Fn is chosen
    // first, so the first row expects the choose text, no key chip and the generic waiting line.
    keyboardKeys.reported = pc;
    hotkey->setChoice(HotkeyChoice::globeFn);
    openPractice();
    // Rows apply in order and each builds on the state the previous one left; the first has no
    // change and checks the state as opened.
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        if (step.change)
            step.change();
        EXPECT_EQ(control<QLabel>("pressLine")->text(), step.prompt);
        EXPECT_EQ(shown("keyChip"), step.badge.has_value());
        if (step.badge) {
            EXPECT_EQ(control<QLabel>("keyChip")->text(), *step.badge);
        }
        EXPECT_EQ(control<QLabel>("waitingLine")->text(), step.waiting);
    }
}

// Without a microphone the prompt would wait forever; the capture's own sentence says why.
TEST_F(PracticeTest, AMicrophoneThatCannotStartIsSaidUnderThePromptUntilTheNextTry)
{
    openPractice();
    EXPECT_FALSE(shown("captureFailure"));
    // A start error makes the capture fail to start; the view shows that error's message under the
    // prompt and one dictation log line records it.
    capture.startError = DictationError { QStringLiteral("AudioCaptureService.CaptureError"),
        QStringLiteral("No audio input device available."), QStringLiteral("noInputDevice") };
    dictate();
    EXPECT_TRUE(shown("promptGroup"));
    ASSERT_TRUE(shown("captureFailure"));
    EXPECT_EQ(control<QLabel>("captureFailure")->text(), QStringLiteral("No audio input device available."));
    EXPECT_EQ(account.log.messages(QStringLiteral("dictation")),
        QStringList { QStringLiteral("audio start failed: No audio input device available.") });

    // A failure of another kind (here, silence) is left to the recording panel, as before.
    capture.startError.reset();
    // Then a start that succeeds with a quiet clip: the failure line is already gone when the key
    // is pressed and stays gone after the recording ends.
    capture.clip = DictationCapture::Clip { QByteArray("RIFF-quiet"), 2.0, 0.001 };
    account.time.advance(std::chrono::seconds(2));
    keys.press();
    EXPECT_FALSE(shown("captureFailure"));
    account.time.advance(std::chrono::milliseconds(800));
    keys.release();
    account.time.runDue();
    AccountHarness::settle();
    EXPECT_FALSE(shown("captureFailure"));
}

TEST_F(PracticeTest, TheKeyChoiceIsDarkAndReadableWhateverTheDesktopsOwnStyle)
{
    // The style scope lives for the whole test, around opening the step and the check.
    const AppStyleScope style;
    // Every key flag except secondaryFn is reported, and the test asserts the picker is then shown
    // before checking it with expectDarkDropDown.
    keyboardKeys.reported = ~platform::KeyFlags::secondaryFn;
    openPractice();
    ASSERT_TRUE(shown("keyChoicePicker"));
    expectDarkDropDown(control<QComboBox>("keyChoicePicker"));
}

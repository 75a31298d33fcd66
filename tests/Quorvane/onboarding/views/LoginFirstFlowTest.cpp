/*
 * Checks how LoginFirstFlowView picks and changes steps over the fixture's fakes. It covers where
 * routePostAuth lands for each mix of granted permissions and finished practice, the relaunch that
 * Continue triggers after keyboard access is granted mid-run, resizing only on a real step change,
 * and a skipped practice ending the flow once. Each test opens the flow with `open`, then reads
 * the step, the host hooks and `account.events`.
 */
#include "tests/Quorvane/onboarding/views/OnboardingFixture.h"

using namespace quorvane;
using namespace quorvane::test;

namespace {

using Mic = platform::MicrophoneAuthorization::Status;

} // namespace

TEST_F(OnboardingFixture, AfterSignInTheFlowSkipsWhatHasNothingToDo)
{
    // When every permission is in place and practice is done, the flow completes at once. A
    // missing permission still leads to the permissions step even after practice, as in "no
    // keyboards".
    const struct {
        const char *name;
        bool mic, keys, restart, practiceDone;
        LoginFirstStep step;
        int relaunches, completions;
    } cases[] = {
        { "everything granted", true, true, false, false, LoginFirstStep::recordDemo, 0, 0 },
        { "everything granted, practice done", true, true, false, true, LoginFirstStep::signIn, 0, 1 },
        { "no microphone", false, true, false, false, LoginFirstStep::permissions, 0, 0 },
        { "no keyboards", true, false, false, true, LoginFirstStep::permissions, 0, 0 },
        { "granted but a restart is needed", true, true, true, false, LoginFirstStep::permissions, 0, 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The old window goes first, and with it the flow that points at the permissions service
        // about to be replaced.
        host.reset();
        microphone.setStatus(c.mic ? Mic::authorized : Mic::denied);
        // A restart case starts denied so the grant below happens during the run, which is what
        // makes a relaunch needed.
        keyboards.setAnswer(c.restart || !c.keys ? Answer::denied : Answer::granted);
        permissions = std::make_unique<PermissionsService>(PermissionsService::Dependencies { &microphone, &keyboards,
            &accessibility, &settingsOpener, &relauncher, &activation, &account.defaults, &account.time });
        permissions->refresh();
        if (c.restart) {
            keyboards.setAnswer(Answer::granted);
            permissions->refresh();
            ASSERT_TRUE(permissions->needsRelaunchForInputMonitoring());
        }
        account.defaults.setValue(AppDelegate::hasCompletedRecordDemoKey, c.practiceDone);
        completions = 0;
        orchestratorStarts.clear();
        account.events.clear();

        open(LoginFirstStep::signIn);
        // Routes as if a sign-in had just finished, without running one.
        flow->routePostAuth();
        EXPECT_EQ(completions, c.completions);
        EXPECT_EQ(relauncher.launches(), c.relaunches);
        if (c.completions) {
            EXPECT_EQ(account.eventNames().count(QStringLiteral("onboarding_completed")), 1);
            EXPECT_EQ(last(QStringLiteral("onboarding_completed")).value(QStringLiteral("method")),
                QStringLiteral("login_first"));
            EXPECT_TRUE(orchestratorStarts.isEmpty());
        } else {
            EXPECT_EQ(step(), c.step);
            // The orchestrator is started, with the alert flag true, only when the flow lands on
            // the practice step.
            EXPECT_EQ(orchestratorStarts, c.step == LoginFirstStep::recordDemo ? QList<bool> { true } : QList<bool> {});
        }
    }
}

TEST_F(OnboardingFixture, ContinueAfterAFreshKeyboardGrantRestartsTheApp)
{
    // Continue stays off while keyboard access is denied. Granting it mid-run shows the relaunch
    // banner and enables Continue, and clicking it then relaunches and marks a relaunch as pending
    // instead of leaving the step.
    keyboards.setAnswer(Answer::denied);
    permissions->refresh();
    open(LoginFirstStep::permissions);
    EXPECT_FALSE(control("continueButton")->isEnabled());
    keyboards.setAnswer(Answer::granted);
    permissions->refresh();
    ASSERT_TRUE(shown("relaunchBanner"));
    ASSERT_TRUE(control("continueButton")->isEnabled());
    click("continueButton");
    EXPECT_EQ(relauncher.launches(), 1);
    EXPECT_TRUE(account.defaults.boolValue(PermissionsService::relaunchPendingKey));
    EXPECT_EQ(step(), LoginFirstStep::permissions);
    EXPECT_EQ(completions, 0);
}

TEST_F(OnboardingFixture, StepChangesResizeTheHostAndTheSameStepChangesNothing)
{
    open(LoginFirstStep::signIn);
    EXPECT_TRUE(resizes.isEmpty());
    EXPECT_TRUE(flow->didShowLogin());
    // Showing the step already on screen neither resizes the host nor logs another
    // login_screen_shown.
    flow->showStep(LoginFirstStep::signIn);
    EXPECT_TRUE(resizes.isEmpty());
    EXPECT_TRUE(flow->didShowLogin());
    EXPECT_EQ(count(QStringLiteral("login_screen_shown")), 1);

    // A real step change clears a stale error message.
    model().setErrorMessage(QStringLiteral("old"));
    flow->showStep(LoginFirstStep::permissions);
    EXPECT_EQ(resizes, QList<LoginFirstStep> { LoginFirstStep::permissions });
    EXPECT_FALSE(model().errorMessage().has_value());
    EXPECT_TRUE(shown("permissionsPage"));
    EXPECT_FALSE(shown("signInPage"));
}

TEST_F(OnboardingFixture, AFlowOpenedAtThePracticeShowsItEvenWhenItWasDone)
{
    // Finished practice does not skip a flow that was opened directly at the practice step.
    account.defaults.setValue(AppDelegate::hasCompletedRecordDemoKey, true);
    open(LoginFirstStep::recordDemo);
    EXPECT_TRUE(shown("practicePage"));
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(count(QStringLiteral("login_screen_shown")), 0);
}

TEST_F(OnboardingFixture, ASkippedPracticeCountsAsDoneAndTheFlowEndsOnce)
{
    open(LoginFirstStep::recordDemo);
    click("skipButton");
    // Skipping stores the practice as done, then completes the flow and closes the host.
    EXPECT_TRUE(recordDemoDone());
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(hostCloses, 1);
    EXPECT_EQ(account.eventNames(),
        (QStringList { QStringLiteral("onboarding_demo_shown"), QStringLiteral("onboarding_demo_skipped"),
            QStringLiteral("onboarding_completed") }));
    // Another way to the end (a second Continue on a step before) does not close the host again.
    flow->finishRecordDemo();
    EXPECT_EQ(completions, 1);
}

// The onboarding flow walked from its sign-in step through the routes a new user can take, over
// the loopback account services and fake desktop services.
#include "tests/Quorvane/onboarding/views/OnboardingFixture.h"

#include "Quorvane/onboarding/views/RecordOnceDemoView.h"

#include <QLabel>

using namespace quorvane;
using namespace quorvane::test;

namespace {

using Sheet = platform::AppleIdAuthorization;
using Hint = trelvo::OAuthDriver::ProviderHint;
using Phase = trelvo::TrelvoSignInScreen::Phase;
using Mic = platform::MicrophoneAuthorization::Status;
using Step = std::optional<LoginFirstStep>;
using namespace std::chrono_literals;

using Action = std::function<void(OnboardingFixture &)>;

/// One way through the flow: what the desktop and the services are like, what the user does from
/// the sign-in screen on, and what the flow leaves behind.
struct Route {
    // Routes are written positionally, so values after walk fill step, signedIn, consents,
    // marketingOptIns, practiceDone, browserSignIns, practiceTranscriptions, relaunches and events
    // in that order; name also becomes the test's name.
    const char *name;
    // Runs before the sign-in step opens; an empty action is skipped.
    Action arrange;
    // Runs from the sign-in screen on and must leave the flow where step says.
    Action walk;
    /// The step shown at the end; none when the flow finished and the host closed the window.
    Step step;
    // Whether a stored session and an account ID exist afterwards.
    bool signedIn = true;
    /// The consent records sent, by kind, and the marketing opt-ins.
    QStringList consents = {};
    // The number of marketing bodies sent.
    int marketingOptIns = 0;
    /// "quorvane.onboarding.hasCompletedRecordDemo" afterwards.
    bool practiceDone = false;
    // The number of browser pages opened; defaults to 1, so routes that sign in natively or never
    // start set 0.
    int browserSignIns = 1;
    /// Practice transcriptions sent, each marked as an onboarding test.
    int practiceTranscriptions = 0;
    // Relauncher launches; any above zero also means the relaunch-pending default must still be
    // set.
    int relaunches = 0;
    /// The analytics events from the first tap on, in order; not compared when empty.
    QStringList events = {};
};

// The three events of a sign-in that succeeds at once.
const QStringList browserSignIn
    = { QStringLiteral("auth_started"), QStringLiteral("auth_completed"), QStringLiteral("sign_in_completed") };
// The same names for a native sign-in; only the events' properties differ.
const QStringList nativeSignIn = browserSignIn;

// Clicks, then requires sign-in to settle. A failed ASSERT inside the lambda returns from the
// lambda only, and the test goes on to its later checks.
Action tap(const char *button)
{
    return [button](OnboardingFixture &f) {
        f.click(button);
        ASSERT_TRUE(f.settleSignIn());
    };
}

// Runs two actions in order; nested for routes with three.
Action then(Action first, Action second)
{
    return [first, second](OnboardingFixture &f) {
        first(f);
        second(f);
    };
}

// For buttons that start no sign-in: the harness settles instead of waiting for sign-in.
Action click(const char *button)
{
    return [button](OnboardingFixture &f) {
        f.click(button);
        AccountHarness::settle();
    };
}

/// Continue on the consent step, once the consents are recorded.
Action continueConsent()
{
    // Fails unless the step actually leaves the consent step after Continue.
    return [](OnboardingFixture &f) {
        ASSERT_EQ(f.step(), LoginFirstStep::consentConfirm);
        f.click("continueButton");
        ASSERT_TRUE(waitUntil([&]() { return f.step() != LoginFirstStep::consentConfirm; }));
    };
}

/// One dictation on the practice step, then the success pause.
Action practise()
{
    // Advancing by the success dwell moves the flow past the success pause without real waiting.
    return [](OnboardingFixture &f) {
        ASSERT_EQ(f.step(), LoginFirstStep::recordDemo);
        f.dictate();
        f.account.time.advance(RecordOnceDemoView::defaultSuccessDwell);
        AccountHarness::settle();
    };
}

// Refreshed so the service records the denial before the step opens.
void denyKeyboards(OnboardingFixture &f)
{
    f.keyboards.setAnswer(OnboardingFixture::Answer::denied);
    f.permissions->refresh();
}

// The native sheet is available and fails at once with the given code; routes use 1000 for a
// failure that falls back to the browser and 1001 for a dismissed sheet that stays on sign-in.
void failApple(OnboardingFixture &f, int code)
{
    f.account.apple.available = true;
    f.account.apple.immediate = Sheet::Error { QStringLiteral("AKAuthenticationError"), code, {} };
}

class OnboardingRoutes : public OnboardingFixture, public ::testing::WithParamInterface<Route>
{
};

// Test names take only letters, digits and '_', so each other character becomes '_': "practice
// succeeds" becomes "practice_succeeds".
std::string routeName(const ::testing::TestParamInfo<Route> &info)
{
    std::string name = info.param.name;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

// Short names in test listings instead of the parameter's bytes.
void PrintTo(const Route &route, std::ostream *out)
{
    *out << route.name;
}

} // namespace

TEST_P(OnboardingRoutes, LeadFromSignInToTheRightEnd)
{
    const Route &route = GetParam();
    if (route.arrange)
        route.arrange(*this);
    // Opening records only login_screen_shown; clearing it makes route.events start at the first
    // tap.
    open(LoginFirstStep::signIn);
    ASSERT_EQ(account.eventNames(), QStringList { QStringLiteral("login_screen_shown") });
    account.events.clear();

    route.walk(*this);
    // Settles any work the walk left queued before anything is checked.
    AccountHarness::settle();

    // With a step the flow must still be open and idle; without one it must have finished once and
    // closed the host once.
    if (route.step) {
        EXPECT_EQ(completions, 0);
        EXPECT_EQ(step(), *route.step);
        EXPECT_FALSE(model().isWorking());
    } else {
        EXPECT_EQ(completions, 1);
        EXPECT_EQ(hostCloses, 1);
        EXPECT_EQ(count(QStringLiteral("onboarding_completed")), 1);
    }
    // Stored keys: the session in the keychain, the practice mark, no restart left pending.
    EXPECT_EQ(account.storedSession().has_value(), route.signedIn);
    EXPECT_EQ(account.service->trelvoAccountID().has_value(), route.signedIn);
    EXPECT_EQ(recordDemoDone(), route.practiceDone);
    EXPECT_EQ(account.defaults.boolValue(PermissionsService::relaunchPendingKey), route.relaunches > 0);
    // Calls.
    EXPECT_EQ(consents, route.consents);
    EXPECT_EQ(marketingBodies.size(), route.marketingOptIns);
    EXPECT_EQ(account.browser.opened().size(), route.browserSignIns);
    EXPECT_EQ(relauncher.launches(), route.relaunches);
    // Counts practice transcriptions; together with the total check it requires every
    // transcription to be a practice one.
    int practiceCalls = 0;
    for (const auto &call : transcriber.calls)
        practiceCalls += call->onboardingTest ? 1 : 0;
    EXPECT_EQ(practiceCalls, route.practiceTranscriptions);
    EXPECT_EQ(int(transcriber.calls.size()), route.practiceTranscriptions);
    // Dictation is armed when the practice is reached, not before.
    const bool reachedPractice = route.step == LoginFirstStep::recordDemo || route.practiceTranscriptions > 0;
    // "practice done before ends the flow" has no step and no transcriptions, so it expects no
    // start.
    EXPECT_EQ(orchestratorStarts, reachedPractice ? QList<bool> { true } : QList<bool> {});
    // The test mode lasts as long as the practice is shown.
    EXPECT_EQ(orchestrator->isOnboardingTestMode(), route.step == LoginFirstStep::recordDemo);
    if (!route.events.isEmpty()) {
        EXPECT_EQ(account.eventNames(), route.events);
    }
}

// The first route reads: recordDemo, signed in, no consents, no opt-ins, practice not done, one
// browser page, no transcriptions, no relaunch, then its events.
INSTANTIATE_TEST_SUITE_P(Onboarding, OnboardingRoutes,
    ::testing::Values(
        // Accounts.
        Route { "existing account in the browser with everything granted", {}, tap("googleButton"),
            LoginFirstStep::recordDemo, true, {}, 0, false, 1, 0, 0,
            browserSignIn + QStringList { QStringLiteral("onboarding_demo_shown") } },
        Route { "new account with the marketing box left ticked",
            [](OnboardingFixture &f) { f.nativeAppleSignsIn(true); }, then(tap("appleButton"), continueConsent()),
            LoginFirstStep::recordDemo, true, { QStringLiteral("terms"), QStringLiteral("privacy") }, 1, false, 0 },
        Route { "new account with the marketing box unticked",
            [](OnboardingFixture &f) { f.nativeAppleSignsIn(true); },
            then(tap("appleButton"), then(click("marketingBox"), continueConsent())), LoginFirstStep::recordDemo,
            true, { QStringLiteral("terms"), QStringLiteral("privacy") }, 0, false, 0 },
        Route { "new account stops at the consent step until Continue",
            [](OnboardingFixture &f) { f.nativeAppleSignsIn(true); }, tap("appleButton"),
            LoginFirstStep::consentConfirm, true, {}, 0, false, 0, 0, 0,
            nativeSignIn },
        Route { "existing account through the native Apple sheet",
            [](OnboardingFixture &f) { f.nativeAppleSignsIn(false); }, tap("appleButton"),
            LoginFirstStep::recordDemo, true, {}, 0, false, 0, 0, 0,
            nativeSignIn + QStringList { QStringLiteral("onboarding_demo_shown") } },
        Route { "Apple without a native sheet signs in through the browser", {},
            then(tap("appleButton"),
                [](OnboardingFixture &f) {
                    // Without a native sheet the Apple button opens the browser with
                    // provider=apple and makes no native request.
                    ASSERT_EQ(f.account.browser.opened().size(), 1);
                    EXPECT_TRUE(f.account.browser.opened().first().query().contains(QStringLiteral("provider=apple")));
                    EXPECT_TRUE(f.account.apple.requests().isEmpty());
                }),
            LoginFirstStep::recordDemo, true, {}, 0, false, 1, 0, 0,
            browserSignIn + QStringList { QStringLiteral("onboarding_demo_shown") } },
        Route { "native Apple failure falls back to the browser",
            [](OnboardingFixture &f) { failApple(f, 1000); }, tap("appleButton"), LoginFirstStep::recordDemo, true,
            {}, 0, false, 1, 0, 0,
            { QStringLiteral("auth_started"), QStringLiteral("auth_failed"), QStringLiteral("auth_started"),
                QStringLiteral("auth_completed"), QStringLiteral("sign_in_completed"),
                QStringLiteral("onboarding_demo_shown") } },
        Route { "native Apple sheet dismissed", [](OnboardingFixture &f) { failApple(f, 1001); },
            tap("appleButton"), LoginFirstStep::signIn, false, {}, 0, false, 0, 0, 0,
            { QStringLiteral("auth_started") } },
        // The network and the browser.
        Route { "offline, then online and Retry",
            [](OnboardingFixture &f) {
                // Offline before the step opens, so the sign-in screen starts in the offline
                // phase.
                f.path->update(false);
                AccountHarness::settle();
            },
            [](OnboardingFixture &f) {
                EXPECT_EQ(f.phase(), Phase::offline());
                f.path->update(true);
                AccountHarness::settle();
                // Retry after going online brings the ready phase back, where email sign-in works.
                f.click("retryButton");
                EXPECT_EQ(f.phase(), Phase::ready());
                tap("emailButton")(f);
            },
            LoginFirstStep::recordDemo, true, {}, 0, false, 1 },
        Route { "sign-in cancelled while the browser waits",
            [](OnboardingFixture &f) { f.account.browser.follows = false; },
            [](OnboardingFixture &f) {
                // The browser never follows the sign-in, so the flow waits; the wait for the
                // opened page makes Cancel hit that waiting state.
                f.click("googleButton");
                ASSERT_TRUE(waitUntil([&]() { return !f.account.browser.opened().isEmpty(); }));
                f.click("cancelSignInButton");
                ASSERT_TRUE(f.settleSignIn());
                EXPECT_EQ(f.phase(), Phase::ready());
            },
            LoginFirstStep::signIn, false, {}, 0, false, 1 },
        Route { "refused at the provider in the browser",
            [](OnboardingFixture &f) { f.account.authority.setRedirectError(QStringLiteral("access_denied")); },
            [](OnboardingFixture &f) {
                // The provider's access_denied leaves the error phase on the sign-in step, without
                // a session.
                tap("googleButton")(f);
                EXPECT_EQ(f.phase().kind(), Phase::Kind::error);
            },
            LoginFirstStep::signIn, false, {}, 0, false, 1 },
        // Permissions.
        Route { "microphone granted on the permissions step",
            [](OnboardingFixture &f) {
                // An undetermined microphone makes the step show its Enable button.
                f.microphone.setStatus(Mic::notDetermined);
                f.permissions->refresh();
            },
            then(tap("emailButton"),
                [](OnboardingFixture &f) {
                    ASSERT_EQ(f.step(), LoginFirstStep::permissions);
                    EXPECT_FALSE(f.control("continueButton")->isEnabled());
                    click("microphoneEnableButton")(f);
                    // The grant comes back asynchronously, so the label is awaited before
                    // Continue.
                    ASSERT_TRUE(waitUntil([&]() { return f.shown("microphoneGrantedLabel"); }));
                    click("continueButton")(f);
                }),
            LoginFirstStep::recordDemo, true, {}, 0, false, 1 },
        Route { "microphone refused on the permissions step",
            [](OnboardingFixture &f) {
                // The prompt will be answered with a refusal.
                f.microphone.setStatus(Mic::notDetermined);
                f.microphone.setAnswer(false);
                f.permissions->refresh();
            },
            then(tap("emailButton"),
                [](OnboardingFixture &f) {
                    click("microphoneEnableButton")(f);
                    EXPECT_EQ(f.microphone.prompts(), 1);
                    EXPECT_TRUE(f.shown("microphoneEnableButton"));
                    EXPECT_FALSE(f.control("continueButton")->isEnabled());
                    // Continue is disabled, so clicking it leaves the step on permissions.
                    click("continueButton")(f);
                }),
            LoginFirstStep::permissions, true, {}, 0, false, 1 },
        Route { "keyboard access refused", denyKeyboards, tap("emailButton"), LoginFirstStep::permissions, true, {},
            0, false, 1 },
        Route { "keyboard access granted while running needs a restart",
            [](OnboardingFixture &f) {
                // A grant seen while running: Continue then relaunches once and the step stays on
                // permissions.
                denyKeyboards(f);
                f.keyboards.setAnswer(OnboardingFixture::Answer::granted);
                f.permissions->refresh();
            },
            then(tap("emailButton"), click("continueButton")), LoginFirstStep::permissions, true, {}, 0, false, 1, 0,
            1 },
        // The practice.
        Route { "practice succeeds", {}, then(tap("googleButton"), practise()), std::nullopt, true, {}, 0, true, 1,
            1 },
        Route { "practice with silence keeps the prompt",
            [](OnboardingFixture &f) { f.capture.clip = DictationCapture::Clip { QByteArray("RIFF-quiet"), 2.0, 0.001 }; },
            then(tap("googleButton"), practise()), LoginFirstStep::recordDemo, true, {}, 0, false, 1, 0 },
        Route { "practice transcription failure keeps the prompt",
            [](OnboardingFixture &f) {
                // The failed transcription is still one call, yet the practice is not marked done.
                f.transcriber.error = DictationError { QStringLiteral("TranscriptionError"),
                    QStringLiteral("The transcription service failed."), {} };
            },
            then(tap("googleButton"), practise()), LoginFirstStep::recordDemo, true, {}, 0, false, 1, 1 },
        Route { "practice done before ends the flow",
            [](OnboardingFixture &f) { f.account.defaults.setValue(AppDelegate::hasCompletedRecordDemoKey, true); },
            tap("googleButton"), std::nullopt, true, {}, 0, true, 1, 0, 0,
            browserSignIn + QStringList { QStringLiteral("onboarding_completed") } }),
    routeName);

// A new account through the native sheet: its events name the native transport and the Apple
// provider, the request is anchored to the host window, no browser page opens, and the only resize
// is for the consent step.
TEST_F(OnboardingFixture, NativeAppleEventsNameTheirTransportAndTheNewAccount)
{
    nativeAppleSignsIn(true);
    open(LoginFirstStep::signIn);
    click("appleButton");
    ASSERT_TRUE(settleSignIn());
    const QVariantMap completed = last(QStringLiteral("auth_completed"));
    EXPECT_EQ(completed.value(QStringLiteral("transport")), QStringLiteral("siwa_native"));
    EXPECT_EQ(completed.value(QStringLiteral("provider_hint")), QStringLiteral("apple"));
    EXPECT_EQ(completed.value(QStringLiteral("is_new_user")), true);
    EXPECT_EQ(last(QStringLiteral("sign_in_completed")).value(QStringLiteral("provider")), QStringLiteral("apple"));
    ASSERT_EQ(account.apple.requests().size(), 1);
    EXPECT_EQ(account.apple.requests().first().anchor, host->windowHandle());
    EXPECT_TRUE(account.browser.opened().isEmpty());
    EXPECT_EQ(resizes, QList<LoginFirstStep> { LoginFirstStep::consentConfirm });
}

// Code 1000 is reported as auth_failed on the native transport with a reason before the browser
// opens with provider=apple.
TEST_F(OnboardingFixture, ANativeFailureIsReportedBeforeTheBrowserTakesOver)
{
    account.apple.available = true;
    account.apple.immediate
        = platform::AppleIdAuthorization::Error { QStringLiteral("AKAuthenticationError"), 1000, {} };
    open(LoginFirstStep::signIn);
    click("appleButton");
    ASSERT_TRUE(settleSignIn());
    const QVariantMap failed = last(QStringLiteral("auth_failed"));
    EXPECT_EQ(failed.value(QStringLiteral("transport")), QStringLiteral("siwa_native"));
    EXPECT_FALSE(failed.value(QStringLiteral("reason")).toString().isEmpty());
    EXPECT_EQ(last(QStringLiteral("auth_started")).value(QStringLiteral("provider_hint")), QStringLiteral("apple"));
    ASSERT_EQ(account.browser.opened().size(), 1);
    EXPECT_TRUE(account.browser.opened().first().query().contains(QStringLiteral("provider=apple")));
    // The fallback never leads to the consent step.
    EXPECT_EQ(step(), LoginFirstStep::recordDemo);
}

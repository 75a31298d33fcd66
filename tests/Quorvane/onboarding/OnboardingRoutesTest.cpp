// The onboarding flow walked from its sign-in step through the routes a new user can take, over
// the loopback account services and fake desktop services.
#include "tests/Quorvane/onboarding/OnboardingFixture.h"

#include <QLabel>

using namespace quorvane;
using namespace quorvane::test;

namespace {

using Sheet = platform::AppleIdAuthorization;

// One parameterised case of the sign-in walk: how the fixture is prepared, which button is tapped
// and what the test expects afterwards. The fields after events have defaults, so most cases give
// only the first five values.
struct Route {
    const char *name;
    // Runs on the fixture before the sign-in step opens; an empty function leaves the fixture as
    // it is, since the test checks it before calling.
    std::function<void(OnboardingFixture &)> arrange;
    // Picks the button to tap: apple and google map to their own buttons, and any other hint maps
    // to the email button.
    trelvo::OAuthDriver::ProviderHint provider;
    // The step expected once sign-in settles. It is checked only when no completion is expected,
    // and recordDemo also adds the demo-shown event and expects one orchestrator start.
    LoginFirstStep step;
    /// The analytics events from the tap on, in order.
    QStringList events;
    // Compared with whether the account service holds an account ID after sign-in settles.
    bool signedIn = true;
    // How many times the fixture's completion counter is expected to rise; a nonzero value skips
    // the step and error-message checks.
    int completions = 0;
    // Expected number of launches recorded by the fake relauncher.
    int relaunches = 0;
};

const QString browserStart = QStringLiteral("auth_started");

// Joins the fixture with GoogleTest's parameter interface, so GetParam yields a Route.
class OnboardingRoutes : public OnboardingFixture, public ::testing::WithParamInterface<Route>
{
};

// Turns a route name into a test name GoogleTest accepts by replacing each non-alphanumeric byte
// with an underscore, so "keyboard access refused" becomes "keyboard_access_refused".
std::string routeName(const ::testing::TestParamInfo<Route> &info)
{
    std::string name = info.param.name;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

} // namespace

TEST_P(OnboardingRoutes, LeadFromSignInToTheRightStep)
{
    const Route &route = GetParam();
    // Arrange runs before open, so the fake services already hold their answers when the sign-in
    // step reads them.
    if (route.arrange)
        route.arrange(*this);
    open(LoginFirstStep::signIn);
    // Only the screen-shown event may exist before the tap; clearing it makes the route's event
    // list start at the tap.
    ASSERT_EQ(account.eventNames(), QStringList { QStringLiteral("login_screen_shown") });
    account.events.clear();

    using Hint = trelvo::OAuthDriver::ProviderHint;
    click(route.provider == Hint::apple      ? "appleButton"
            : route.provider == Hint::google ? "googleButton"
                                             : "emailButton");
    // Sign-in must settle before any expectation, or the events and the step could still change.
    ASSERT_TRUE(settleSignIn());

    // A copy, so the demo event can be appended without touching the shared parameter.
    QStringList events = route.events;
    // The practice page announces itself when shown.
    if (route.step == LoginFirstStep::recordDemo && !route.completions)
        events.append(QStringLiteral("onboarding_demo_shown"));
    EXPECT_EQ(account.eventNames(), events);
    EXPECT_EQ(account.service->trelvoAccountID().has_value(), route.signedIn);
    EXPECT_EQ(completions, route.completions);
    EXPECT_EQ(relauncher.launches(), route.relaunches);
    // When the flow has ended, the step and the error message are not checked.
    if (route.completions == 0) {
        EXPECT_EQ(step(), route.step);
        EXPECT_FALSE(model().errorMessage().has_value());
    }
    // No route records a consent, not even the one that ends on the consent-confirm step.
    EXPECT_TRUE(consents.isEmpty());
    // The practice is armed only when it is shown.
    EXPECT_EQ(orchestratorStarts.size(), route.step == LoginFirstStep::recordDemo && !route.completions ? 1 : 0);
}

// Each Route becomes one test named through routeName. Fields left out keep their defaults: signed
// in, no completions and no relaunches.
INSTANTIATE_TEST_SUITE_P(Onboarding, OnboardingRoutes,
    ::testing::Values(
        Route { "existing account in the browser with everything granted", {},
            trelvo::OAuthDriver::ProviderHint::google, LoginFirstStep::recordDemo,
            { QStringLiteral("auth_started"), QStringLiteral("auth_completed"), QStringLiteral("sign_in_completed") } },
        Route { "new account through the native Apple sheet", [](OnboardingFixture &f) { f.nativeAppleSignsIn(true); },
            trelvo::OAuthDriver::ProviderHint::apple, LoginFirstStep::consentConfirm,
            { QStringLiteral("auth_started"), QStringLiteral("auth_completed"), QStringLiteral("sign_in_completed") } },
        Route { "existing account through the native Apple sheet",
            [](OnboardingFixture &f) { f.nativeAppleSignsIn(false); }, trelvo::OAuthDriver::ProviderHint::apple,
            LoginFirstStep::recordDemo,
            { QStringLiteral("auth_started"), QStringLiteral("auth_completed"), QStringLiteral("sign_in_completed") } },
        Route { "Apple without a native sheet signs in through the browser", {},
            trelvo::OAuthDriver::ProviderHint::apple, LoginFirstStep::recordDemo,
            { QStringLiteral("auth_started"), QStringLiteral("auth_completed"), QStringLiteral("sign_in_completed") } },
        Route { "native Apple failure falls back to the browser",
            [](OnboardingFixture &f) {
                auto &fixture = f;
                fixture.account.apple.available = true;
                // The sheet is available but fails at once with code 1000; the expected events
                // show that failure followed by a second auth_started from the browser.
                fixture.account.apple.immediate = Sheet::Error { QStringLiteral("AKAuthenticationError"), 1000, {} };
            },
            trelvo::OAuthDriver::ProviderHint::apple, LoginFirstStep::recordDemo,
            { QStringLiteral("auth_started"), QStringLiteral("auth_failed"), QStringLiteral("auth_started"),
                QStringLiteral("auth_completed"), QStringLiteral("sign_in_completed") } },
        Route { "native Apple sheet dismissed",
            [](OnboardingFixture &f) {
                auto &fixture = f;
                fixture.account.apple.available = true;
                // Code 1001 ends the attempt: only auth_started is logged, no account is held and
                // the flow stays on the sign-in step.
                fixture.account.apple.immediate = Sheet::Error { QStringLiteral("AKAuthenticationError"), 1001, {} };
            },
            trelvo::OAuthDriver::ProviderHint::apple, LoginFirstStep::signIn, { QStringLiteral("auth_started") },
            false },
        Route { "keyboard access refused",
            [](OnboardingFixture &f) {
                auto &fixture = f;
                fixture.keyboards.setAnswer(OnboardingFixture::Answer::denied);
                // The refresh makes the permissions model read the denied answer before the flow
                // opens.
                fixture.permissions->refresh();
            },
            trelvo::OAuthDriver::ProviderHint::email, LoginFirstStep::permissions,
            { QStringLiteral("auth_started"), QStringLiteral("auth_completed"), QStringLiteral("sign_in_completed") } },
        Route { "keyboard access granted while running needs a restart",
            [](OnboardingFixture &f) {
                auto &fixture = f;
                fixture.keyboards.setAnswer(OnboardingFixture::Answer::denied);
                fixture.permissions->refresh();
                fixture.keyboards.setAnswer(OnboardingFixture::Answer::granted);
                // The answer goes from denied to granted within one run, yet the route still
                // expects the permissions step and no relaunch.
                fixture.permissions->refresh();
            },
            trelvo::OAuthDriver::ProviderHint::email, LoginFirstStep::permissions,
            { QStringLiteral("auth_started"), QStringLiteral("auth_completed"), QStringLiteral("sign_in_completed") } },
        Route { "practice done before ends the flow",
            [](OnboardingFixture &f) { f.account.defaults.setValue(AppDelegate::hasCompletedRecordDemoKey, true); },
            trelvo::OAuthDriver::ProviderHint::google, LoginFirstStep::recordDemo,
            { QStringLiteral("auth_started"), QStringLiteral("auth_completed"), QStringLiteral("sign_in_completed"),
                QStringLiteral("onboarding_completed") },
            true, 1 }),
    routeName);

// The native sheet reports a new user. The test checks the event properties, that the sheet was
// anchored to the host window, that no browser page opened and that the only resize was to
// consent-confirm.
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

// After code 1000 from the native sheet, auth_failed carries the native transport and a non-empty
// reason. Exactly one browser page then opens with the apple provider in its query.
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
    // The auth_started that last returns here must still carry the apple hint after the browser
    // takes over.
    EXPECT_EQ(last(QStringLiteral("auth_started")).value(QStringLiteral("provider_hint")), QStringLiteral("apple"));
    ASSERT_EQ(account.browser.opened().size(), 1);
    EXPECT_TRUE(account.browser.opened().first().query().contains(QStringLiteral("provider=apple")));
    // The fallback never leads to the consent step.
    EXPECT_EQ(step(), LoginFirstStep::recordDemo);
}

#include "Quorvane/shell/AccountLaunchAccess.h"
#include "Quorvane/shell/AppDelegate.h"
#include "Quorvane/shell/LaunchWindows.h"
#include "platform/InstanceRequest.h"
#include "platform/fake/FakeActivationPolicy.h"
#include "platform/fake/FakeSingleInstance.h"
#include "tests/Quorvane/account/AccountHarness.h"

#include <gtest/gtest.h>

#include <QWidget>

using namespace quorvane;
using namespace quorvane::test;

namespace {

class OnboardingOnly final : public LaunchWindows
{
public:
    void presentSettings() override { }
    void presentLoginFirstFlow(LoginFirstStep) override { }
    [[nodiscard]] QWidget *onboardingWindow() const override { return onboarding; }
    void openStatusWindow() override { }
    void openStatusWindowIfNoTray() override { }

    QWidget *onboarding = nullptr;
};

/// The running app's side of a browser sign-in: the real account bridge and launch access over
/// the loopback fakes, the delegate listening to second starts, and a browser whose redirect
/// reaches the app the way the desktop delivers it: a second start forwarding the URL and,
/// on Wayland, its activation token.
class AuthReturnActivation : public ::testing::Test
{
protected:
    AuthReturnActivation()
    {
        AppDelegate::Dependencies deps;
        deps.defaults = &h.defaults;
        deps.scheduler = &h.time;
        deps.clock = &h.time;
        deps.activationPolicy = &policy;
        deps.singleInstance = &instance;
        deps.windows = &windows;
        deps.account = &access;
        deps.hasOrdinaryWindow = []() { return false; };
        delegate = std::make_unique<AppDelegate>(std::move(deps));
        windows.onboarding = &onboarding;
        onboarding.show();
        h.browser.onRedirect = [this](const QUrl &url) {
            platform::InstanceRequest request;
            request.urls = { url };
            request.activationToken = nextToken;
            instance.deliver(request);
        };
    }

    void signIn()
    {
        EXPECT_TRUE(runTask(service.signIn(trelvo::OAuthDriver::ProviderHint::email)));
        AccountHarness::settle();
    }

    [[nodiscard]] QStringList raisedWithTokens() const
    {
        QStringList tokens;
        for (const auto &call : h.raiser.calls())
            tokens.append(call.activationToken);
        return tokens;
    }

    AccountHarness h;
    AccountSessionService &service = h.attach();
    AccountLaunchAccess access { service, h.bridge.get() };
    platform::FakeActivationPolicy policy;
    platform::FakeSingleInstance instance;
    OnboardingOnly windows;
    QWidget onboarding;
    std::unique_ptr<AppDelegate> delegate;
    QString nextToken;
};

} // namespace

TEST_F(AuthReturnActivation, TheRedirectsTokenRaisesTheWindowOnceAndIsNotKeptForALaterRaise)
{
    nextToken = QStringLiteral("wl-token-1");
    signIn();
    ASSERT_EQ(raisedWithTokens(), QStringList { QStringLiteral("wl-token-1") });
    EXPECT_EQ(h.raiser.calls().first().preferred, onboarding.windowHandle());
    EXPECT_TRUE(policy.token().isEmpty()) << "the spent token must not wait for the next activation";

    // A reopen's token is kept for the next activation; a later redirect that brings none of
    // its own raises without any (neither the sign-in's nor the reopen's) and drops the stale one.
    platform::InstanceRequest reopen;
    reopen.activationToken = QStringLiteral("wl-token-2");
    instance.deliver(reopen);
    EXPECT_EQ(policy.token(), QStringLiteral("wl-token-2"));

    nextToken.clear();
    signIn();
    EXPECT_EQ(raisedWithTokens(), (QStringList { QStringLiteral("wl-token-1"), QString() }));
    EXPECT_TRUE(policy.token().isEmpty());
}

TEST_F(AuthReturnActivation, ARedirectNoSignInTakesRaisesNothingAndLeavesItsTokenForTheNextActivation)
{
    platform::InstanceRequest request;
    request.urls = { QUrl(QStringLiteral("quorvane://auth/callback?code=c&state=s")) };
    request.activationToken = QStringLiteral("wl-token-3");
    instance.deliver(request);
    EXPECT_TRUE(h.raiser.calls().isEmpty());
    EXPECT_EQ(policy.token(), QStringLiteral("wl-token-3"));
}

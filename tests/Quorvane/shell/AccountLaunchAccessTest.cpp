/*
 * Tests AccountLaunchAccess, through which launch routing asks the account service about sign-in,
 * hands over auth redirects and raises a window after a browser return. AccountHarness supplies
 * the service, its storage, the bridge, a fake browser and a recording window raiser. Each test or
 * case builds a fresh harness, so no state carries between them.
 */
#include "Quorvane/shell/AccountLaunchAccess.h"

#include "tests/Quorvane/account/AccountHarness.h"

#include <gtest/gtest.h>

#include <QWidget>

using namespace quorvane;
using namespace quorvane::test;

TEST(AccountLaunchAccess, WithoutABridgeNothingIsSignedInAndNoRedirectIsTaken)
{
    AccountHarness h;
    auto &service = h.makeService();
    // With a null bridge every query answers no, and activating for an auth return raises nothing.
    AccountLaunchAccess access(service, nullptr);
    EXPECT_FALSE(access.hasBridge());
    EXPECT_FALSE(access.hasAccountID());
    EXPECT_FALSE(runTask(access.restoreSignedIn()));
    EXPECT_FALSE(access.resume(QUrl(QStringLiteral("quorvane://auth/callback?code=c&state=s"))));
    access.activateForAuthReturn(nullptr, QStringLiteral("token-1"));
    EXPECT_TRUE(h.raiser.calls().isEmpty());
}

TEST(AccountLaunchAccess, RoutingSeesTheRestoredAccountAndKeychainFailuresAsSignedOut)
{
    const struct {
        const char *name;
        bool stored;
        bool keychainFails;
        bool signedIn;
    } cases[] = {
        { "stored session", true, false, true },
        { "nothing stored", false, false, false },
        { "keychain unreadable", true, true, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AccountHarness h;
        if (c.stored)
            h.storeSession();
        // failReads makes a stored session unreadable. The expected outcome is the same as having
        // nothing stored.
        h.storage->failReads = c.keychainFails;
        auto &service = h.attach();
        AccountLaunchAccess access(service, h.bridge.get());
        EXPECT_TRUE(access.hasBridge());
        EXPECT_EQ(access.hasAccountID(), c.signedIn);
        // The flag is cleared first, so the check below shows whether restoreSignedIn itself set
        // it.
        h.bridge->setDidJustRestore(false);
        EXPECT_EQ(runTask(access.restoreSignedIn()), c.signedIn);
        EXPECT_FALSE(h.bridge->didJustRestore()) << "the routing's restore raises no second notice";
    }
}

TEST(AccountLaunchAccess, TheRedirectFinishesTheWaitingBrowserSignInAndRaisesTheWindow)
{
    AccountHarness h;
    auto &service = h.attach();
    AccountLaunchAccess access(service, h.bridge.get());
    EXPECT_FALSE(access.resume(QUrl(QStringLiteral("quorvane://auth/callback?code=c&state=s")))) << "no sign-in waits";

    // The browser hands the redirect to the app as the desktop would: through the launch seam.
    h.browser.onRedirect = [&access](const QUrl &url) { EXPECT_TRUE(access.resume(url)); };
    EXPECT_TRUE(runTask(service.signIn(trelvo::OAuthDriver::ProviderHint::email)));
    // Lets the pending sign-in work finish before the account ID is checked.
    AccountHarness::settle();
    EXPECT_TRUE(access.hasAccountID());

    QWidget onboarding;
    onboarding.show();
    access.activateForAuthReturn(&onboarding, QStringLiteral("token-1"));
    ASSERT_EQ(h.raiser.calls().size(), 1);
    // The raiser receives the given window's handle as its preferred target, and the token is
    // passed through unchanged.
    EXPECT_EQ(h.raiser.calls().first().preferred, onboarding.windowHandle());
    EXPECT_EQ(h.raiser.calls().first().activationToken, QStringLiteral("token-1"));
}

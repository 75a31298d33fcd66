/*
 * Tests the bridge between the app and the account library. It covers the configuration the bridge
 * derives from service endpoints, and the just-restored flag that restore raises for five seconds.
 * It also covers the rule that a current session exists only while the manager is signed in and
 * the stored item still decodes. Each test owns an AccountHarness with fake time, storage and
 * browser, so timing and sign-in steps are driven explicitly.
 */
#include "TrelvoAccount/client/TrelvoAccountLibrary.h"
#include "tests/Quorvane/account/AccountHarness.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace quorvane;
using namespace quorvane::test;
using namespace std::chrono_literals;

TEST(TrelvoAccountBridge, AppConfigurationHoldsTheAppsValues)
{
    // Distinct hosts for each endpoint catch any mix-up between the authority and identity URLs.
    const platform::ServiceEndpoints endpoints { QUrl(QStringLiteral("https://api.example.test")),
        QUrl(QStringLiteral("https://id.example.test")), QUrl(QStringLiteral("https://auth.example.test")) };
    const trelvo::TrelvoConfig config
        = TrelvoAccountBridge::appConfiguration(endpoints, nullptr, QStringLiteral("DEV-1"), QStringLiteral("1.2.3"));
    EXPECT_EQ(config.authorityURL, endpoints.authority);
    EXPECT_EQ(config.identityURL, endpoints.identity);
    EXPECT_EQ(config.appSlug, QStringLiteral("quorvane"));
    EXPECT_EQ(config.clientID, QStringLiteral("quorvane"));
    EXPECT_EQ(config.clientVersion, QStringLiteral("1.2.3"));
    EXPECT_EQ(config.libVersion, trelvo::TrelvoAccountLibrary::libVersion);
    EXPECT_EQ(config.redirectURI, QUrl(QStringLiteral("quorvane://auth/callback")));
    EXPECT_EQ(config.preferredScheme, trelvo::AuthScheme::systemBrowser);
    // This configuration sets neither a keychain access group nor a logger.
    EXPECT_FALSE(config.keychainAccessGroup);
    EXPECT_EQ(config.scopes, QStringList { QStringLiteral("trelvo.account") });
    EXPECT_FALSE(config.logger);
    EXPECT_EQ(config.installID, QStringLiteral("DEV-1"));
}

TEST(TrelvoAccountBridge, RestoreRaisesTheFlagForFiveSecondsOnlyWhenAnAccountCameBack)
{
    // With nothing stored, restore returns no account and leaves both the flag and the session
    // empty.
    AccountHarness empty;
    EXPECT_FALSE(runTask(empty.bridge->restore()));
    EXPECT_FALSE(empty.bridge->didJustRestore());
    EXPECT_FALSE(empty.bridge->currentSession());

    AccountHarness h;
    h.storeSession();
    // The spy starts before restore, so it sees the flag rise as well as fall.
    QSignalSpy changes(h.bridge.get(), &TrelvoAccountBridge::didJustRestoreChanged);
    const auto account = runTask(h.bridge->restore());
    ASSERT_TRUE(account);
    EXPECT_EQ(account->trelvoAccountId.raw(), QStringLiteral("ta_1"));
    EXPECT_TRUE(h.bridge->didJustRestore());
    EXPECT_EQ(h.bridge->currentSession(),
        (TrelvoAccountBridge::Session {
            QStringLiteral("tas_0"), QStringLiteral("ta_1"), QStringLiteral("stored@example.test") }));

    // 4900 ms is still inside the window. The next 100 ms reaches exactly 5000 ms and lowers the
    // flag, which is the second change.
    h.time.advance(4900ms);
    EXPECT_TRUE(h.bridge->didJustRestore());
    h.time.advance(100ms);
    EXPECT_FALSE(h.bridge->didJustRestore());
    EXPECT_EQ(changes.count(), 2);
}

TEST(TrelvoAccountBridge, CurrentSessionOnlyWhileSignedInWithAReadableItem)
{
    AccountHarness h;
    h.storeSession();
    // Stored but not yet published: the manager is signed out.
    EXPECT_FALSE(h.bridge->currentSession());

    // Signing in: none until the new session is published.
    h.browser.follows = false;
    auto signIn = h.bridge->manager().signIn(nullptr, trelvo::OAuthDriver::ProviderHint::google);
    ASSERT_TRUE(waitUntil([&]() { return !h.browser.opened().isEmpty(); }));
    EXPECT_TRUE(std::holds_alternative<trelvo::TrelvoAccountManager::SigningIn>(h.bridge->manager().state()));
    EXPECT_FALSE(h.bridge->currentSession());
    h.browser.followLast();
    (void)runTask(std::move(signIn));
    ASSERT_TRUE(h.bridge->currentSession());
    // The e-mail comes from the freshly signed-in account, not from the stored one.
    EXPECT_EQ(h.bridge->currentSession()->email, QStringLiteral("user@example.test"));

    // An item that no longer decodes reads as none.
    h.storage->setData("{", trelvo::KeychainStorage::Keys::session);
    EXPECT_FALSE(h.bridge->currentSession());
}

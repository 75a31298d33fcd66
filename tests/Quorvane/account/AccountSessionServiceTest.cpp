/*
 * Checks AccountSessionService against the fakes in AccountHarness: creation clears legacy items,
 * attach restores or applies signed-out, account changes are mirrored into analytics and
 * notifications, sign-in outcomes become errors, events and log lines, headers are read from the
 * keychain, sign-out revokes, and a sign-in can overtake a slow launch restore. Each test builds a
 * fresh harness, often stores a session first, then makes and attaches the service. Asynchronous
 * work is driven with runTask and waitUntil. AccountHarness::settle runs the queued state
 * applications before counts are compared.
 */
#include "platform/HttpRequest.h"
#include "tests/Quorvane/account/AccountHarness.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QSignalSpy>

using namespace quorvane;
using namespace quorvane::test;
using Hint = trelvo::OAuthDriver::ProviderHint;

namespace {

// The headers that storeSession's defaults should produce: token tas_0, account ta_1, the stored
// app slug, and platform macos.
const AuthorizationHeaders kSessionHeaders {
    { QStringLiteral("Authorization"), QStringLiteral("Bearer tas_0") },
    { QStringLiteral("X-Trelvo-Account-Id"), QStringLiteral("ta_1") },
    { QStringLiteral("X-Trelvo-App"), QStringLiteral("quorvane") },
    { QStringLiteral("X-Trelvo-Platform"), QStringLiteral("macos") },
};

// Runs the task to its end and returns a thrown AuthError as a value. The task's bool result is
// dropped, and exceptions of other types still propagate.
std::optional<AuthError> authErrorOf(QCoro::Task<bool> task)
{
    try {
        runTask(std::move(task));
    } catch (const AuthError &error) {
        return error;
    }
    return std::nullopt;
}

} // namespace

// The legacy items are removed when the service is constructed by makeService, before any attach.
TEST(AccountSessionService, CreationRemovesTheLegacyAccountItemsAndStartsSignedOut)
{
    AccountHarness h;
    for (const QString &key : AccountSessionService::legacyDefaultsKeys)
        h.defaults.setValue(key, QStringLiteral("old"));
    for (const QString &item : AccountSessionService::legacyKeychainItems)
        h.legacyKeychain->setData("old", item);
    // This key is not in the legacy list, so it must survive the cleanup.
    h.defaults.setValue(QStringLiteral("quorvane.hotkey.choice"), QStringLiteral("rightShift"));

    auto &service = h.makeService();
    for (const QString &key : AccountSessionService::legacyDefaultsKeys)
        EXPECT_FALSE(h.defaults.contains(key)) << key.toStdString();
    for (const QString &item : AccountSessionService::legacyKeychainItems)
        EXPECT_FALSE(h.legacyKeychain->getData(item)) << item.toStdString();
    EXPECT_TRUE(h.defaults.contains(QStringLiteral("quorvane.hotkey.choice")));
    EXPECT_FALSE(service.trelvoAccountID());
    EXPECT_FALSE(service.email());
    EXPECT_TRUE(service.authorizationHeaders().isEmpty());
}

// Nothing is stored, so attach does not wait for a restore. The test then waits for the signed-out
// state to reach the analytics hooks.
TEST(AccountSessionService, AttachWithoutStoredSessionAppliesSignedOutQuietly)
{
    AccountHarness h;
    auto &service = h.makeService();
    QSignalSpy idChanges(&service, &AccountSessionService::trelvoAccountIDChanged);
    EXPECT_FALSE(service.restoreFoundNoAccount());
    h.attach();
    // A null auth context appended by the service is the sign that the signed-out state has been
    // applied.
    ASSERT_TRUE(waitUntil([&]() { return !h.authContexts.isEmpty(); }));
    AccountHarness::settle();
    // The launch waits no longer for an account id.
    EXPECT_TRUE(waitUntil([&]() { return service.restoreFoundNoAccount(); }));

    EXPECT_EQ(service.bridge(), h.bridge.get());
    EXPECT_FALSE(service.trelvoAccountID());
    // The applied state equals the starting signed-out state, so no notification and no id change
    // follow. Nothing is checked online either.
    EXPECT_EQ(h.notifications, 0);
    EXPECT_EQ(idChanges.count(), 0);
    EXPECT_TRUE(h.identified.isEmpty());
    EXPECT_EQ(h.authContexts.last(), AccountHarness::AuthContext(std::nullopt, std::nullopt));
    EXPECT_FALSE(h.bridge->didJustRestore());
    EXPECT_TRUE(h.identity.requests().isEmpty());
}

// With failReads set, the restore cannot read the stored session. This should produce exactly one
// error line and leave the service signed out.
TEST(AccountSessionService, ARestoreThatCannotReadTheKeychainIsLoggedAndLeavesTheAppSignedOut)
{
    AccountHarness h;
    h.storeSession();
    h.storage->failReads = true;
    auto &service = h.attach();
    ASSERT_TRUE(waitUntil([&]() { return !h.log.messages(QStringLiteral("auth")).isEmpty(); }));
    const auto entries = h.log.entries(QStringLiteral("auth"));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.first().level, QStringLiteral("error"));
    EXPECT_EQ(entries.first().msg, QStringLiteral("Session restore failed during attach(bridge:)."));
    EXPECT_FALSE(service.trelvoAccountID());
    EXPECT_TRUE(service.restoreFoundNoAccount());
    EXPECT_EQ(h.notifications, 0);
    // Reads are turned back on only so that storedSession can show the item is still there.
    h.storage->failReads = false;
    EXPECT_TRUE(h.storedSession()) << "nothing is deleted";
}

// The mirror through a whole account life: restore, the same state again, the same account with
// a new e-mail (a browser sign-in), then sign-out.
TEST(AccountSessionService, MirrorsTheAccountAndNotifiesOnlyRealChanges)
{
    AccountHarness h;
    h.storeSession();
    auto &service = h.makeService();
    QSignalSpy signedIn(&service, &AccountSessionService::accountSignedIn);
    QSignalSpy emailChanges(&service, &AccountSessionService::emailChanged);
    h.attach();

    EXPECT_EQ(service.trelvoAccountID(), QStringLiteral("ta_1"));
    EXPECT_EQ(service.email(), QStringLiteral("stored@example.test"));
    EXPECT_FALSE(service.restoreFoundNoAccount()) << "the restore brought the account back";
    // Restoring the stored session counts as one change: one notification, one identify and one
    // sign-in signal.
    EXPECT_EQ(h.notifications, 1);
    EXPECT_EQ(h.identified, QStringList { QStringLiteral("ta_1") });
    EXPECT_EQ(h.authContexts.last(), AccountHarness::AuthContext(QStringLiteral("ta_1"), QStringLiteral("tas_0")));
    EXPECT_EQ(signedIn.count(), 1);
    EXPECT_EQ(service.authorizationHeaders(), kSessionHeaders);

    // The same account and e-mail again: only the analytics auth context is configured again.
    const auto contextsBefore = h.authContexts.size();
    (void)runTask(h.bridge->manager().restore(false));
    // A second restore with the same state: only the auth context is appended. The notification,
    // identify and e-mail counts stay as they were.
    AccountHarness::settle();
    EXPECT_EQ(h.notifications, 1);
    EXPECT_EQ(h.identified.size(), 1);
    EXPECT_EQ(h.authContexts.size(), contextsBefore + 1);
    EXPECT_EQ(emailChanges.count(), 1);

    // The identity service signs the same account in with another e-mail.
    EXPECT_TRUE(runTask(service.signIn(Hint::google)));
    AccountHarness::settle();
    // The fake exchange answers for the same account with another e-mail. So the e-mail changes
    // and identify runs again, but no new sign-in is signalled.
    EXPECT_EQ(service.email(), QStringLiteral("user@example.test"));
    EXPECT_EQ(h.notifications, 2);
    EXPECT_EQ(h.identified.size(), 2);
    EXPECT_EQ(signedIn.count(), 1) << "same account: no new sign-in";

    runTask(service.signOutAndWait());
    AccountHarness::settle();
    EXPECT_FALSE(service.trelvoAccountID());
    EXPECT_FALSE(service.email());
    // Two notifications before sign-out plus the two named in the message make four.
    EXPECT_EQ(h.notifications, 4) << "one from the signed-out state, one from the sign-out";
    EXPECT_EQ(h.authContexts.last(), AccountHarness::AuthContext(std::nullopt, std::nullopt));
    EXPECT_TRUE(service.authorizationHeaders().isEmpty());
    EXPECT_FALSE(h.storedSession());
}

// Table-driven. arrange runs after the optional attach. attached false leaves the service without
// a bridge, and window false gives it a locator that returns null. Each case gets a fresh harness.
TEST(AccountSessionService, SignInOutcomes)
{
    using Kind = AuthError::Kind;
    const struct {
        const char *name;
        std::function<void(AccountHarness &)> arrange;
        bool attached;
        bool window;
        std::optional<Hint> hint;
        std::optional<Kind> thrown;
        QStringList events;
        QString reason;
        QString logLine;
    } cases[] = {
        { "success", {}, true, true, Hint::email, std::nullopt,
            { QStringLiteral("auth_started"), QStringLiteral("auth_completed") }, {}, {} },
        { "cancelled", [](AccountHarness &h) { h.browser.follows = false; }, true, true, std::nullopt,
            Kind::authCancelled, { QStringLiteral("auth_started"), QStringLiteral("auth_failed") },
            QStringLiteral("cancelled"),
            QStringLiteral("Sign-in cancelled by user (provider=none, transport=aswas).") },
        { "library error",
            [](AccountHarness &h) {
                // A 500 with code boom on the exchange makes the manager fail. That failure should
                // surface as Kind::custom, carrying the server error's description.
                h.identity.setHandler(QStringLiteral("/api/app-sessions/exchange"), [](const auto &) {
                    return FakeIdentityService::Reply { 500, R"({"error":"boom"})", {}, 0 };
                });
            },
            true, true, Hint::apple, Kind::custom, { QStringLiteral("auth_started"), QStringLiteral("auth_failed") },
            QStringLiteral("serverError(status: 500, code: \"boom\")"),
            QStringLiteral(
                "Sign-in failed (provider=apple, transport=aswas): serverError(status: 500, code: \"boom\")") },
        { "no bridge", {}, false, true, Hint::google, Kind::unavailable, {}, {}, {} },
        { "no window", {}, true, false, Hint::google, Kind::unavailable, {}, {}, {} },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AccountHarness h;
        // An empty locator lets makeService anchor to the harness's own window.
        h.makeService(c.window ? AccountSessionService::WindowLocator {} : []() -> QWindow * { return nullptr; });
        if (c.attached)
            h.attach();
        if (c.arrange)
            c.arrange(h);

        auto task = h.service->signIn(c.hint);
        // Only the cancelled case stops the browser from following. The sign-in waits until its
        // page opens, and cancelSignIn returns true because a sign-in is still pending.
        if (!h.browser.follows) {
            // The user closes the browser page: the waiting sign-in is cancelled.
            ASSERT_TRUE(waitUntil([&]() { return !h.browser.opened().isEmpty(); }));
            EXPECT_TRUE(h.bridge->manager().cancelSignIn());
        }
        const auto error = authErrorOf(std::move(task));
        // An error is thrown exactly when the case expects one, whatever its kind.
        ASSERT_EQ(error.has_value(), c.thrown.has_value());
        if (error) {
            EXPECT_EQ(error->kind(), *c.thrown);
            if (*c.thrown == Kind::custom) {
                EXPECT_EQ(error->errorDescription(),
                    trelvo::TrelvoError::serverError(500, QStringLiteral("boom")).description());
            }
        }
        EXPECT_EQ(h.eventNames(), c.events);
        // With no hint the events say "none", the same word that appears in the cancelled case's
        // log line.
        const QString hint = c.hint ? trelvo::OAuthDriver::rawValue(*c.hint) : QStringLiteral("none");
        for (const auto &event : h.events) {
            EXPECT_EQ(event.properties.value(QStringLiteral("provider_hint")).toString(), hint);
            EXPECT_EQ(event.properties.value(QStringLiteral("auth_transport")).toString(), QStringLiteral("aswas"));
        }
        if (!c.events.isEmpty()) {
            EXPECT_EQ(
                h.events.first().properties.value(QStringLiteral("source")).toString(), QStringLiteral("browser_auth"));
            // The first event has three properties: source, provider_hint and auth_transport.
            EXPECT_EQ(h.events.first().properties.size(), 3);
            const auto &last = h.events.last();
            if (last.name == QLatin1String("auth_completed"))
                EXPECT_EQ(last.properties.value(QStringLiteral("platform")).toString(), QStringLiteral("macos"));
            else
                EXPECT_EQ(last.properties.value(QStringLiteral("reason")).toString(), c.reason);
            // The last event has the same count: provider_hint, auth_transport, and then either
            // platform or reason.
            EXPECT_EQ(last.properties.size(), 3);
        }
        const QStringList lines = h.log.messages(QStringLiteral("auth"));
        // Success and the two unavailable cases write nothing to the auth log.
        if (c.logLine.isEmpty())
            EXPECT_TRUE(lines.isEmpty()) << lines.join(u'|').toStdString();
        else
            EXPECT_EQ(lines, QStringList { c.logLine });
    }
}

TEST(AccountSessionService, HeadersComeFromTheStoredSessionReadAtEachCall)
{
    AccountHarness h;
    h.storeSession();
    auto &service = h.attach();
    ASSERT_EQ(service.authorizationHeaders(), kSessionHeaders);

    // A request that already carries an "Authorization" gets the session's instead, and then
    // knows it carries credentials.
    platform::HttpRequest layered;
    // The lowercase name shows the existing Authorization header is matched regardless of case. It
    // is dropped, the other headers keep their place, and the session headers are appended after
    // them.
    layered.headers = { { "authorization", "Basic old" }, { "X-Other", "kept" } };
    EXPECT_TRUE(service.applyAuthorization(layered));
    EXPECT_EQ(layered.headers,
        (QList<QPair<QByteArray, QByteArray>> { { "X-Other", "kept" }, { "Authorization", "Bearer tas_0" },
            { "X-Trelvo-Account-Id", "ta_1" }, { "X-Trelvo-App", "quorvane" }, { "X-Trelvo-Platform", "macos" } }));
    EXPECT_TRUE(layered.carriesCredentials);

    // A token the library rotated is used at once.
    h.storeSession(QStringLiteral("tas_9"));
    // Overwriting the stored item changes the next call's headers with no other step, because each
    // call reads the keychain.
    EXPECT_EQ(service.authorizationHeaders().first().second, QStringLiteral("Bearer tas_9"));

    // Still signed in, but the item was deleted behind the manager's back: no headers.
    h.storage->deleteData(trelvo::KeychainStorage::Keys::session);
    // The manager still reports SignedIn, yet the headers are empty: they come from the stored
    // item alone.
    EXPECT_TRUE(std::holds_alternative<trelvo::TrelvoAccountManager::SignedIn>(h.bridge->manager().state()));
    EXPECT_TRUE(service.authorizationHeaders().isEmpty());
    platform::HttpRequest untouchedLayered;
    // Without headers, applyAuthorization returns false and leaves the request untouched,
    // credentials flag included.
    EXPECT_FALSE(service.applyAuthorization(untouchedLayered));
    EXPECT_TRUE(untouchedLayered.headers.isEmpty());
    EXPECT_FALSE(untouchedLayered.carriesCredentials);
}

TEST(AccountSessionService, AwaitedSignOutHasRevokedAndDeletedWhenItReturns)
{
    AccountHarness h;
    h.storeSession();
    auto &service = h.attach();
    const int before = h.notifications;

    runTask(service.signOutAndWait());
    const auto revokes = h.identity.requestsTo(QStringLiteral("/api/sessions/revoke"));
    ASSERT_EQ(revokes.size(), 1);
    // The revoke carries the stored token, and by the time the awaited sign-out returns, the item
    // is gone.
    EXPECT_EQ(revokes.first().header("Authorization"), QByteArray("Bearer tas_0"));
    EXPECT_FALSE(h.storedSession());
    // At least one new notification is required; the exact count is not fixed here.
    EXPECT_GE(h.notifications, before + 1);

    // Without a bridge the sign-out only notifies, exactly once.
    AccountHarness lone;
    // This service is never attached, so its sign-out has no bridge to go through.
    auto &unattached = lone.makeService();
    unattached.signOut();
    // The notification arrives asynchronously. The settle after it gives a second one the chance
    // to appear before the count is checked.
    ASSERT_TRUE(waitUntil([&]() { return lone.notifications == 1; }));
    AccountHarness::settle();
    EXPECT_EQ(lone.notifications, 1);
}

// The launch restore refreshes an expired session slowly; the user signs in as another account
// meanwhile. The restore ends with the sign-in, empty-handed: the account in use is the sign-in's.
TEST(AccountSessionService, ASignInThatEndsTheLaunchRestoreIsNoMissingAccountAndNoRestoredSession)
{
    // The stored session expired an hour ago, so the launch restore must refresh it. The exchange
    // answers for another account, ta_2.
    AccountHarness h;
    h.storeSession(
        QStringLiteral("tas_0"), QStringLiteral("old@example.test"), QStringLiteral("ta_1"), -std::chrono::hours(1));
    h.identity.setHandler(QStringLiteral("/api/app-sessions/exchange"), [](const auto &) {
        return FakeIdentityService::Reply { 200,
            FakeIdentityService::tasReplyJson(QStringLiteral("tas_new"), QStringLiteral("rt_new"),
                QStringLiteral("ta_2"), QStringLiteral("new@example.test")),
            {}, 0 };
    });
    // Holding the refresh stalls the restore at the network.
    h.identity.hold(QStringLiteral("/api/app-sessions/refresh"));
    auto &service = h.makeService();
    service.attach(h.bridge.get());
    // One held request shows that the restore's refresh has been sent and is waiting.
    ASSERT_TRUE(waitUntil([&]() { return h.identity.heldCount() == 1; }));

    EXPECT_TRUE(runTask(service.signIn(Hint::google)));
    ASSERT_TRUE(waitUntil([&]() { return service.trelvoAccountID() == QStringLiteral("ta_2"); }));
    AccountHarness::settle();
    EXPECT_FALSE(service.restoreFoundNoAccount());
    // The restore ended while this sign-in was in progress, so it neither reports a missing
    // account nor counts as a restored session.
    EXPECT_FALSE(h.bridge->didJustRestore()) << "a sign-in is not a restored session";

    // The old account's refresh is answered late: its session is revoked, nothing else changes. The
    // session the sign-in replaced was revoked at the sign-in.
    h.identity.release();
    // The test waits for both revokes and for every exchange to finish, so that nothing sent later
    // changes the checks below.
    ASSERT_TRUE(waitUntil([&]() {
        return h.identity.requestsTo(QStringLiteral("/api/sessions/revoke")).size() == 2 && h.networkIdle();
    }));
    AccountHarness::settle();
    QList<QByteArray> revoked;
    for (const auto &request : h.identity.requestsTo(QStringLiteral("/api/sessions/revoke")))
        revoked.append(request.header("Authorization"));
    // Sorted because the order of the two revokes is not fixed. tas_0 is the stored token; tas_1
    // is not set in this test, so it comes from the fake's own answer to the late refresh.
    std::sort(revoked.begin(), revoked.end());
    EXPECT_EQ(revoked, (QList<QByteArray> { "Bearer tas_0", "Bearer tas_1" }));
    EXPECT_EQ(service.trelvoAccountID(), QStringLiteral("ta_2"));
    EXPECT_EQ(service.email(), QStringLiteral("new@example.test"));
    EXPECT_FALSE(service.restoreFoundNoAccount());
    // The expired ta_1 session was never published, so only the sign-in's account was identified.
    EXPECT_EQ(h.identified, QStringList { QStringLiteral("ta_2") });
    // The headers use the token from the sign-in's exchange.
    EXPECT_EQ(service.authorizationHeaders().value(0).second, QStringLiteral("Bearer tas_new"));
}

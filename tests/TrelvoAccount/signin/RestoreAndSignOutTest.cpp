/*
 * Tests the account manager's restore at launch and its sign-out, driven through a harness that
 * seeds an in-memory keychain store, runs a fake identity service and records every published
 * state as text. Each test stores a session (tokens plus an expiry offset from now), builds the
 * manager with make(), and often holds requests to one service path so that a refresh, check or
 * revoke stays in flight while another operation starts. Releasing the held request settles the
 * race. The test then checks what was returned and published, what the store holds, which bearer
 * tokens reached the revoke path and what was logged.
 */
#include "tests/TrelvoAccount/signin/ManagerHarness.h"
#include "tests/support/RecordingHttpTransport.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace trelvo;
using namespace trelvo::test;
using quorvane::test::runTask;
using quorvane::test::waitUntil;
using Reply = quorvane::test::FakeIdentityService::Reply;
using namespace std::chrono_literals;

namespace {

// The refresh renews a session with its refresh token. The check is what a forced restore of a
// still-valid session asks for. The revoke carries the session being ended as its bearer token.
const QString refreshPath = QStringLiteral("/api/app-sessions/refresh");
const QString checkPath = QStringLiteral("/api/app-data-token");
const QString revokePath = QStringLiteral("/api/sessions/revoke");

// The last two fields stay empty and zero, as in every other Reply built in these tests.
Reply replyWith(int status, const char *body)
{
    return Reply { status, body, {}, 0 };
}

// Runs a forced restore to the end and returns the TrelvoError it threw, or nullopt when it
// returned normally, whatever account that was. This lets a test compare the failure with
// EXPECT_EQ.
std::optional<TrelvoError> restoreFailure(TrelvoAccountManager &manager)
{
    try {
        (void)runTask(manager.restore(true));
    } catch (const TrelvoError &error) {
        return error;
    }
    return std::nullopt;
}

} // namespace

// Each row is one kind of stored item and service behaviour. It gives what restore returns, what
// it publishes, whether the manager ends offline, how many requests reach the service and what
// happens to the stored bytes.
TEST(Restore, DecisionTable)
{
    // none stores nothing, garbage stores bytes that are not a session, expired is an hour past
    // its end, expiredWithoutRefreshToken ends now with no refresh token, and valid has thirty
    // days left.
    enum class Item { none, garbage, expired, expiredWithoutRefreshToken, valid };
    // unchanged means byte-for-byte the snapshot taken before the run; deleted means no bytes at
    // all; rotated means the store now holds the tokens the service counts as current.
    enum class After { unchanged, deleted, rotated };
    // The stored email is the one h.session gives when none is passed; the fresh one is the
    // account the fake service returns with a new session. A row publishing fresh therefore shows
    // that a new session came back from the service.
    const QString stored = QStringLiteral("signedIn:stored@example.test");
    const QString fresh = QStringLiteral("signedIn:user@example.test");
    const struct {
        const char *name;
        Item item;
        bool forceRefresh;
        std::function<void(ManagerHarness &)> arrange;
        After after;
        QStringList published;
        bool offline;
        std::optional<QString> returnedEmail;
        // This counts every request the fake service received. An unreachable service receives
        // none, so those rows expect 0 even though the manager ends offline.
        int requests;
    } cases[] = {
        { "no item", Item::none, true, {}, After::unchanged, {}, false, std::nullopt, 0 },
        { "undecodable item", Item::garbage, true, {}, After::unchanged, {}, false, std::nullopt, 0 },
        { "expired, refreshed", Item::expired, true, {}, After::rotated, { fresh }, false,
            QStringLiteral("user@example.test"), 1 },
        { "expired, invalid_grant at 400", Item::expired, true,
            [](ManagerHarness &h) {
                // A refresh refused with invalid_grant at 400 deletes the item and publishes
                // nothing, not even signedOut, since nothing was signed in yet.
                h.service.setHandler(
                    refreshPath, [](const auto &) { return replyWith(400, R"({"error":"invalid_grant"})"); });
            },
            After::deleted, {}, false, std::nullopt, 1 },
        { "expired, invalid_grant at 401", Item::expired, true,
            [](ManagerHarness &h) {
                // The same outcome at 401: the status does not matter once the error is
                // invalid_grant.
                h.service.setHandler(
                    refreshPath, [](const auto &) { return replyWith(401, R"({"error":"invalid_grant"})"); });
            },
            After::deleted, {}, false, std::nullopt, 1 },
        { "expired, service unreachable", Item::expired, true,
            [](ManagerHarness &h) { h.identityURL = ManagerHarness::unreachableUrl(); }, After::unchanged, { stored },
            true, QStringLiteral("stored@example.test"), 0 },
        { "expired, server error other than invalid_grant", Item::expired, true,
            [](ManagerHarness &h) {
                // Any other server error is not definitive. The item stays untouched, the manager
                // reports offline and it still returns and publishes the stored account.
                h.service.setHandler(refreshPath, [](const auto &) { return replyWith(500, R"({"error":"busy"})"); });
            },
            After::unchanged, { stored }, true, QStringLiteral("stored@example.test"), 1 },
        { "expired without refresh token", Item::expiredWithoutRefreshToken, true, {}, After::deleted, {}, false,
            std::nullopt, 0 },
        { "valid, no check", Item::valid, false, {}, After::unchanged, { stored }, false,
            QStringLiteral("stored@example.test"), 0 },
        { "valid, check passes", Item::valid, true, {}, After::unchanged, { stored }, false,
            QStringLiteral("stored@example.test"), 1 },
        { "valid, check unreachable", Item::valid, true,
            [](ManagerHarness &h) { h.identityURL = ManagerHarness::unreachableUrl(); }, After::unchanged, { stored },
            true, QStringLiteral("stored@example.test"), 0 },
        { "valid, check answered 401, recovered", Item::valid, true,
            [](ManagerHarness &h) {
                // The check answers 401 every time here. The row still ends rotated, publishing
                // the stored account first and the fresh one after, over four requests in all.
                h.service.setHandler(checkPath, [](const auto &) { return replyWith(401, "{}"); });
            },
            After::rotated, { stored, fresh }, false, QStringLiteral("user@example.test"), 4 },
        { "valid, check answered 401, given up", Item::valid, true,
            [](ManagerHarness &h) {
                // When the refresh after the 401 is refused with invalid_grant too, the session is
                // given up. The stored account was already published, so signedOut follows it and
                // the item is deleted.
                h.service.setHandler(checkPath, [](const auto &) { return replyWith(401, "{}"); });
                h.service.setHandler(
                    refreshPath, [](const auto &) { return replyWith(400, R"({"error":"invalid_grant"})"); });
            },
            After::deleted, { stored, QStringLiteral("signedOut") }, false, std::nullopt, 3 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ManagerHarness h;
        // The service knows the stored tokens as its current ones.
        h.service.currentTas = QStringLiteral("tas_0");
        // Rotated rows compare the store with these same fields after the run, so they must start
        // as the seeded tokens; a refresh then moves them on.
        h.service.currentRefreshToken = QStringLiteral("rt_0");
        switch (c.item) {
        case Item::none:
            break;
        case Item::garbage:
            h.storeRaw("not a session");
            break;
        case Item::expired:
            // An expiry of -1h puts the end one hour in the past, so a forced restore must refresh
            // rather than check.
            h.store(h.session(QStringLiteral("tas_0"), QStringLiteral("rt_0"), -1h));
            break;
        case Item::expiredWithoutRefreshToken:
            h.store(h.session(QStringLiteral("tas_0"), std::nullopt, 0s)); // expiring now counts as expired
            break;
        case Item::valid:
            h.store(h.session(QStringLiteral("tas_0"), QStringLiteral("rt_0"), 24h * 30));
            break;
        }
        // The raw bytes are taken before arrange and make. This lets unchanged rows prove the
        // restore wrote nothing, not even the same session written again.
        const auto before = h.storedBytes();
        // arrange runs before make(), so the handlers and any unreachable identityURL are in place
        // before the manager is built.
        if (c.arrange)
            c.arrange(h);
        auto &manager = h.make();

        // With forceRefresh false, a valid session is restored with no request. With true, a valid
        // session is checked and an expired one refreshed.
        const std::optional<TrelvoAccount> account = runTask(manager.restore(c.forceRefresh));
        EXPECT_EQ(account ? std::optional<QString>(account->emailPrimary) : std::optional<QString>(), c.returnedEmail);
        EXPECT_EQ(h.published, c.published);
        EXPECT_EQ(manager.isOffline(), c.offline);
        EXPECT_EQ(h.service.requests().size(), c.requests);
        switch (c.after) {
        case After::unchanged:
            EXPECT_EQ(h.storedBytes(), before);
            break;
        case After::deleted:
            EXPECT_FALSE(h.storedBytes());
            break;
        case After::rotated:
            ASSERT_TRUE(h.stored());
            EXPECT_EQ(h.stored()->tas, h.service.currentTas);
            EXPECT_EQ(h.stored()->refreshToken, h.service.currentRefreshToken);
            break;
        }
    }
}

// A read failure must not look like an empty store. That would publish nothing yet let a later
// step delete the item, so here the item and its bytes must survive with no remove call.
TEST(Restore, AKeychainThatCannotBeReadIsAFailureNotAnAbsentSession)
{
    ManagerHarness h;
    h.store(h.session(QStringLiteral("tas_0"), QStringLiteral("rt_0"), 24h));
    // failReads makes the store's reads fail, and the expected error shows the failure reported as
    // a locked keychain.
    h.storage->failReads = true;
    auto &manager = h.make();
    EXPECT_EQ(restoreFailure(manager), TrelvoError::keychainFailure(KeychainStatus::locked));
    EXPECT_TRUE(h.published.isEmpty());
    EXPECT_EQ(h.storage->removes, 0);
    EXPECT_TRUE(h.storedBytes());
}

// Both restores are started before either can finish. Only one refresh reaches the service, both
// return the same account and it is published once.
TEST(Restore, TwoRestoresAtOnceShareOneRun)
{
    ManagerHarness h;
    h.store(h.session(QStringLiteral("tas_0"), QStringLiteral("rt_0"), -1h));
    auto &manager = h.make();
    auto first = start(manager.restore(true));
    auto second = start(manager.restore(true));
    ASSERT_TRUE(waitUntil([&] { return first->done && second->done; }));
    ASSERT_TRUE(first->value && *first->value);
    EXPECT_EQ(*first->value, *second->value);
    EXPECT_EQ(h.published, QStringList { QStringLiteral("signedIn:user@example.test") });
    EXPECT_EQ(h.service.requestsTo(refreshPath).size(), 1);
}

// The refresh succeeds but the store can take neither a read nor a write. The manager keeps the
// new session in memory and retries the write on later access until it succeeds.
TEST(Restore, ARefreshedSessionTheKeychainRefusesIsKeptLoggedAndWrittenLater)
{
    ManagerHarness h;
    h.store(h.session(QStringLiteral("tas_0"), QStringLiteral("rt_0"), -1h));
    h.service.hold(refreshPath);
    auto &manager = h.make();
    auto restore = start(manager.restore(true));
    ASSERT_TRUE(waitUntil([&] { return h.service.heldCount() == 1; }));
    // The keyring locks while the refresh is on its way: it can be neither read nor written.
    h.storage->failReads = true;
    h.storage->failWrites = true;
    h.service.release();
    ASSERT_TRUE(waitUntil([&] { return restore->done; }));

    // Signed in with the new session, which is a keychain problem, not an offline one.
    ASSERT_TRUE(restore->value && *restore->value);
    EXPECT_EQ((*restore->value)->emailPrimary, QStringLiteral("user@example.test"));
    EXPECT_FALSE(manager.isOffline());
    EXPECT_EQ(h.published, QStringList { QStringLiteral("signedIn:user@example.test") });
    const QStringList errors = h.systemLogErrors();
    ASSERT_FALSE(errors.isEmpty());
    // The failure goes to two channels: a plain error line in the system log and exactly one
    // structured session_persist_failed event at error level. The plain log may grow with retries.
    EXPECT_TRUE(errors.first().startsWith(QStringLiteral("session persist after refresh failed: ")));
    EXPECT_EQ(h.logsOf(QStringLiteral("session_persist_failed"), TrelvoLogLevel::error).size(), 1);

    // Requests use the rotated session from memory; the old one stays in the keychain for now.
    EXPECT_EQ(manager.currentStoredSession()->tas, QStringLiteral("tas_1"));
    h.storage->failReads = false;
    EXPECT_EQ(h.stored()->tas, QStringLiteral("tas_0"));
    // The data token is issued for tas_1, so requests use the rotated session held in memory and
    // not the tas_0 still in the store.
    EXPECT_EQ(runTask(manager.getAppDataToken()), QStringLiteral("adt_for_tas_1"));
    EXPECT_GT(h.systemLogErrors().size(), errors.size()); // each retry that fails is logged

    // The keyring unlocks: the next keychain access writes it.
    h.storage->failWrites = false;
    (void)manager.currentStoredSession();
    EXPECT_EQ(h.stored()->tas, QStringLiteral("tas_1"));
    EXPECT_EQ(h.stored()->refreshToken, QStringLiteral("rt_1"));
}

// A rotated session the store refused is still written when the manager is destroyed, if the store
// accepts writes by then.
TEST(Restore, ARotatedSessionStillUnwrittenIsWrittenWhenTheManagerGoes)
{
    ManagerHarness h;
    h.store(h.session(QStringLiteral("tas_0"), QStringLiteral("rt_0"), -1h));
    h.storage->failWrites = true;
    auto &manager = h.make();
    ASSERT_TRUE(runTask(manager.restore(true)));
    EXPECT_EQ(h.stored()->tas, QStringLiteral("tas_0"));
    h.storage->failWrites = false;
    // The subscription is dropped first and then the manager; the manager's destruction is what
    // writes tas_1.
    h.subscription.reset();
    h.manager.reset(); // as at quit
    EXPECT_EQ(h.stored()->tas, QStringLiteral("tas_1"));
}

// A refresh that comes back after the stored session was replaced by another must not overwrite
// that newer session.
TEST(Restore, RefreshWhoseTokenNoLongerMatchesTheStoredSessionWritesNothing)
{
    ManagerHarness h;
    h.store(h.session(QStringLiteral("tas_0"), QStringLiteral("rt_0"), -1h));
    h.service.hold(refreshPath);
    auto &manager = h.make();
    // Even restore(false) refreshes an expired session, which is why a refresh request arrives to
    // be held.
    auto restore = start(manager.restore(false));
    ASSERT_TRUE(waitUntil([&] { return h.service.heldCount() == 1; }));
    const StoredSession newer = h.session(QStringLiteral("tas_9"), QStringLiteral("rt_9"), 24h);
    h.store(newer); // signed in again meanwhile, elsewhere
    // Writes are counted after storing the newer session, so only writes caused by releasing the
    // refresh are compared.
    const int writes = h.storage->writes;
    h.service.release();
    ASSERT_TRUE(waitUntil([&] { return restore->done; }));
    // The hook left the newer session alone; the restore's own completion stores its refresh.
    EXPECT_EQ(h.storage->writes, writes + 1);
}

// Sign-out must revoke while the item still exists and remove it before SignedOut is published.
TEST(SignOut, RevokesThenDeletesThenPublishes)
{
    ManagerHarness h;
    h.store(h.session(QStringLiteral("tas_0"), QStringLiteral("rt_0"), 24h));
    auto &manager = h.make();
    bool itemPresentAtRevoke = false;
    h.service.setHandler(revokePath, [&](const auto &) {
        itemPresentAtRevoke = h.storedBytes().has_value();
        return replyWith(200, R"({"ok":true})");
    });
    bool itemPresentAtPublish = true;
    // This handler samples the store at the moment SignedOut is published; it stays registered
    // while watcher is kept for the test.
    auto watcher = manager.onStateChange([&](const TrelvoAccountManager::State &state) {
        if (std::holds_alternative<TrelvoAccountManager::SignedOut>(state))
            itemPresentAtPublish = h.storedBytes().has_value();
    });
    runTask(manager.signOut());
    EXPECT_TRUE(itemPresentAtRevoke);
    EXPECT_FALSE(itemPresentAtPublish);
    ASSERT_EQ(h.service.requestsTo(revokePath).size(), 1);
    // The revoke authenticates with the stored session's tas as its bearer token.
    EXPECT_EQ(h.service.requestsTo(revokePath).first().header("Authorization"), "Bearer tas_0");
    EXPECT_EQ(h.published, QStringList { QStringLiteral("signedOut") });
}

// With no session, or with a session and an unreachable service, sign-out still removes the item
// once and publishes signedOut.
TEST(SignOut, WithoutASessionOrWithAFailingRevokeStillDeletesAndPublishes)
{
    for (const bool withSession : { false, true }) {
        SCOPED_TRACE(withSession ? "revoke fails" : "no session");
        ManagerHarness h;
        if (withSession) {
            h.store(h.session(QStringLiteral("tas_0"), QStringLiteral("rt_0"), 24h));
            // No restore runs before sign-out, so the manager never left its signed-out state;
            // this is why no stateChanged signal is expected.
            h.identityURL = ManagerHarness::unreachableUrl();
        }
        auto &manager = h.make();
        int signals = 0;
        QObject::connect(&manager, &TrelvoAccountManager::stateChanged, [&] { ++signals; });
        runTask(manager.signOut());
        EXPECT_FALSE(h.storedBytes());
        // removes counts remove calls on the store, including the one made when no item existed.
        EXPECT_EQ(h.storage->removes, 1);
        EXPECT_EQ(h.published, QStringList { QStringLiteral("signedOut") }); // handlers hear it again
        EXPECT_EQ(signals, 0); // observers do not: it was signed out already
        EXPECT_TRUE(h.service.requests().isEmpty());
    }
}

// A refresh answered after sign-out must not sign back in. The restore ends with no account, and
// the session the refresh obtained is revoked too.
TEST(SignOut, WinsOverARestoreWhoseRefreshIsInFlight)
{
    ManagerHarness h;
    h.store(h.session(QStringLiteral("tas_0"), QStringLiteral("rt_0"), -1h));
    h.service.hold(refreshPath);
    auto &manager = h.make();
    auto restore = start(manager.restore(true));
    ASSERT_TRUE(waitUntil([&] { return h.service.heldCount() == 1; }));
    runTask(manager.signOut());
    h.service.release();
    ASSERT_TRUE(waitUntil([&] { return restore->done; }));

    // The outer value shows the restore finished without throwing; the empty inner optional shows
    // it returned no account.
    ASSERT_TRUE(restore->value);
    EXPECT_FALSE(*restore->value);
    EXPECT_EQ(h.published, QStringList { QStringLiteral("signedOut") });
    EXPECT_TRUE(std::holds_alternative<TrelvoAccountManager::SignedOut>(manager.state()));
    EXPECT_FALSE(h.storedBytes());
    // Both the old session and the one the late refresh created are revoked.
    ASSERT_TRUE(waitUntil([&] { return h.service.requestsTo(revokePath).size() == 2; }));
    QList<QByteArray> revoked;
    for (const auto &request : h.service.requestsTo(revokePath))
        revoked.append(request.header("Authorization"));
    EXPECT_EQ(revoked, (QList<QByteArray> { "Bearer tas_0", "Bearer tas_1" }));
}

TEST(SignOut, NothingAskedForWhileTheRevokeIsOutBringsTheSessionBack)
{
    ManagerHarness h;
    // One hour left falls inside the window in which the manager renews a session ahead of its
    // end.
    h.store(h.session(QStringLiteral("tas_0"), QStringLiteral("rt_0"), 1h)); // due for a refresh
    auto &manager = h.make();
    ASSERT_TRUE(runTask(manager.restore(false)));
    h.published.clear();
    h.service.hold(revokePath);
    auto signOut = start(manager.signOut());
    ASSERT_TRUE(waitUntil([&] { return h.service.heldCount() == 1; }));
    // The state still says signed in and the store still holds the session, as a request refused
    // with 401 finds them: a recovery, a refresh ahead of expiry and a restore are refused at once.
    // Whoever asks which account is signed in hears none: it is on its way out.
    EXPECT_TRUE(std::holds_alternative<TrelvoAccountManager::SignedIn>(manager.state()));
    EXPECT_FALSE(manager.signedInAccount());
    // Each call finishes before the revoke is released, which the done checks right after start
    // show. All three answer false, or an empty restore.
    auto recovery = start(manager.recoverRejectedSession());
    auto refresh = start(manager.refreshSessionIfExpiring());
    auto restore = start(manager.restore(true));
    EXPECT_TRUE(recovery->done && recovery->value == std::optional(false));
    EXPECT_TRUE(refresh->done && refresh->value == std::optional(false));
    EXPECT_TRUE(restore->done && restore->value && !*restore->value);

    h.service.release();
    ASSERT_TRUE(waitUntil([&] { return signOut->done && recovery->done && refresh->done && restore->done; }));
    // None of the three sent a refresh or a check while refusing.
    EXPECT_TRUE(h.service.requestsTo(refreshPath).isEmpty());
    EXPECT_TRUE(h.service.requestsTo(checkPath).isEmpty());
    EXPECT_EQ(h.published, QStringList { QStringLiteral("signedOut") });
    EXPECT_TRUE(std::holds_alternative<TrelvoAccountManager::SignedOut>(manager.state()));
    EXPECT_FALSE(h.storedBytes());
    EXPECT_FALSE(manager.currentStoredSession());
}

// A sign-in completed while an older sign-out's revoke is still held must survive that revoke
// being answered.
TEST(SignOut, ASignInFinishedWhileTheRevokeIsOutStaysSignedIn)
{
    // A reset stops waiting for the revoke after a few seconds and offers the sign-in again: the
    // user signs in before the old session's revoke is answered.
    ManagerHarness h;
    h.store(h.session(QStringLiteral("tas_old"), QStringLiteral("rt_old"), 24h * 30));
    auto &manager = h.make();
    ASSERT_TRUE(runTask(manager.restore(false)));
    h.service.hold(revokePath);
    auto signOut = start(manager.signOut());
    ASSERT_TRUE(waitUntil([&] { return h.service.heldCount() == 1; }));
    h.published.clear();
    EXPECT_FALSE(manager.signedInAccount());
    const TrelvoAccount account = runTask(manager.signIn(nullptr, OAuthDriver::ProviderHint::google));
    // The account now signed in is the one the sign-in returned, though the sign-out has not
    // finished.
    EXPECT_EQ(manager.signedInAccount(), std::optional(account));
    ASSERT_TRUE(h.stored());
    const QString signedInTas = h.stored()->tas;
    ASSERT_NE(signedInTas, QStringLiteral("tas_old"));

    // The new account's session can be recovered at once: the sign-out no longer holds it back.
    h.service.currentRefreshToken = *h.stored()->refreshToken;
    auto recovery = start(manager.recoverRejectedSession());
    ASSERT_TRUE(waitUntil([&] { return recovery->done; }));
    EXPECT_EQ(recovery->value, std::optional(true));

    h.service.release(revokePath);
    ASSERT_TRUE(waitUntil([&] { return signOut->done; }));
    // The held revoke was the old session's, and answering it leaves the new sign-in, its stored
    // item and its published state alone.
    EXPECT_EQ(h.service.requestsTo(revokePath).first().header("Authorization"), "Bearer tas_old");
    EXPECT_TRUE(std::holds_alternative<TrelvoAccountManager::SignedIn>(manager.state()));
    ASSERT_TRUE(h.stored());
    EXPECT_EQ(h.stored()->account.emailPrimary, account.emailPrimary);
    EXPECT_FALSE(h.published.contains(QStringLiteral("signedOut")));
    EXPECT_EQ(h.published.last(), QStringLiteral("signedIn:") + account.emailPrimary);
}

// A refresh still out when sign-out starts must not undo it. Whatever session the refresh returns
// is revoked once, unless it is the session sign-out already revoked.
TEST(SignOut, WinsOverARefreshAnsweredDuringOrAfterItAndRevokesWhatItObtainedOnce)
{
    enum class By { recovery, client };
    const struct {
        const char *name;
        By by;
        bool answeredWhileRevokeOut; // else after the sign-out has published
        bool sameToken; // the service renews the session under the token it had
        QList<QByteArray> revoked;
    } cases[] = {
        { "a recovery, answered after the revoke", By::recovery, false, false, { "Bearer tas_0", "Bearer tas_1" } },
        // The client refreshes a session about to expire before an authorised request on its own;
        // the manager only hears of it through the client's hook.
        { "the identity client on its own, answered while the revoke is out", By::client, true, false,
            { "Bearer tas_0", "Bearer tas_1" } },
        { "a recovery, renewed under the same token", By::recovery, false, true, { "Bearer tas_0" } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ManagerHarness h;
        // Within two days of its end, so the client renews it ahead of a request.
        h.store(h.session(QStringLiteral("tas_0"), QStringLiteral("rt_0"), c.by == By::client ? 1h : 24h * 30));
        // This refresh returns tas_0 again with a new refresh token. The late result is then the
        // session the sign-out already revoked, so only one revoke is expected.
        if (c.sameToken) {
            h.service.setHandler(refreshPath, [](const auto &) {
                return Reply { 200,
                    quorvane::test::FakeIdentityService::tasReplyJson(QStringLiteral("tas_0"), QStringLiteral("rt_1")),
                    {}, 0 };
            });
        }
        auto &manager = h.make();
        ASSERT_TRUE(runTask(manager.restore(false)));
        h.published.clear();
        h.service.hold(refreshPath);
        std::shared_ptr<Running<bool>> recovery;
        std::shared_ptr<Running<QString>> request;
        // A recovery refreshes directly. A data-token request has the identity client renew the
        // near-expiry session itself, so the manager learns of the new session only through the
        // client's hook.
        if (c.by == By::recovery)
            recovery = start(manager.recoverRejectedSession());
        else
            request = start(manager.getAppDataToken());
        ASSERT_TRUE(waitUntil([&] { return h.service.heldCount() == 1; }));
        h.service.hold(revokePath);
        auto signOut = start(manager.signOut());
        // Two held requests: the refresh from above and the sign-out's revoke.
        ASSERT_TRUE(waitUntil([&] { return h.service.heldCount() == 2; }));

        if (c.answeredWhileRevokeOut) {
            h.service.release(refreshPath);
            // The revoke path is still held, so the late revoke is held as well. The wait lasts
            // until every expected revoke has arrived, and one release then answers all of them.
            ASSERT_TRUE(waitUntil([&] { return h.service.requestsTo(revokePath).size() == c.revoked.size(); }));
            h.service.release(revokePath);
            ASSERT_TRUE(waitUntil([&] { return signOut->done; }));
        } else {
            h.service.release(revokePath);
            ASSERT_TRUE(waitUntil([&] { return signOut->done; }));
            // Here sign-out has fully published before the refresh returns, and that late answer
            // must neither publish nor store.
            EXPECT_EQ(h.published, QStringList { QStringLiteral("signedOut") });
            h.service.release(refreshPath);
        }
        ASSERT_TRUE(waitUntil([&] { return (!recovery || recovery->done) && (!request || request->done); }));
        ASSERT_TRUE(waitUntil([&] { return h.networkIdle(); }));

        if (recovery) {
            EXPECT_EQ(recovery->value, std::optional(false));
        }
        EXPECT_EQ(h.published, QStringList { QStringLiteral("signedOut") });
        EXPECT_TRUE(std::holds_alternative<TrelvoAccountManager::SignedOut>(manager.state()));
        EXPECT_FALSE(h.storedBytes());
        EXPECT_FALSE(manager.currentStoredSession());
        // The session the late refresh obtained does not stay alive at the service either, and
        // nothing is revoked twice.
        QList<QByteArray> revoked;
        for (const auto &each : h.service.requestsTo(revokePath))
            revoked.append(each.header("Authorization"));
        EXPECT_EQ(revoked, c.revoked);
    }
}

// A recovery of the old account, still waiting when that account signs out, must not hand its
// result to the next account or reuse that account's refresh.
TEST(SignOut, ARecoveryStillRunningIsNotSharedWithTheNextAccount)
{
    const struct {
        const char *name;
        bool nextSignedOutToo; // the next account signs out before the old refresh is answered
        QList<QByteArray> refreshed;
        std::optional<bool> kept; // both recoveries: a usable session remains, the next account's
        QStringList published;
        QList<QByteArray> revoked;
    } cases[] = {
        // Its own recovery, with its own refresh token: the old account's refresh came back revoked.
        { "the next account stays", false, { "rt_0", "rt_b" }, true, { QStringLiteral("signedIn:user@example.test") },
            { "Bearer tas_0", "Bearer tas_1" } },
        // Its refresh token was retired meanwhile too: it is never sent.
        { "the next account signs out too", true, { "rt_0" }, false, { QStringLiteral("signedOut") },
            { "Bearer tas_0", "Bearer tas_b", "Bearer tas_1" } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ManagerHarness h;
        h.store(h.session(QStringLiteral("tas_0"), QStringLiteral("rt_0"), 24h * 30));
        auto &manager = h.make();
        ASSERT_TRUE(runTask(manager.restore(false)));
        h.service.hold(refreshPath);
        auto before = start(manager.recoverRejectedSession());
        ASSERT_TRUE(waitUntil([&] { return h.service.heldCount() == 1; }));
        runTask(manager.signOut());

        // Another account signs in while the old recovery waits for its refresh, and a request of
        // the new account is refused.
        h.store(h.session(QStringLiteral("tas_b"), QStringLiteral("rt_b"), 24h * 30, QStringLiteral("b@example.test")));
        ASSERT_TRUE(runTask(manager.restore(false)));
        h.published.clear();
        h.service.currentRefreshToken = QStringLiteral("rt_b");
        auto after = start(manager.recoverRejectedSession());
        // Signing the new account out before the release means its recovery never sends rt_b.
        if (c.nextSignedOutToo)
            runTask(manager.signOut());
        // Releasing every held request lets the old account's refresh answer last, as tas_1; it is
        // revoked, not kept.
        h.service.release();
        ASSERT_TRUE(waitUntil([&] { return before->done && after->done; }));
        ASSERT_TRUE(waitUntil([&] { return h.networkIdle(); }));

        EXPECT_EQ(before->value, c.kept);
        EXPECT_EQ(after->value, c.kept);
        QList<QByteArray> refreshed;
        for (const auto &request : h.service.requestsTo(refreshPath))
            refreshed.append(QJsonDocument::fromJson(request.body)
                                 .object()
                                 .value(QStringLiteral("refresh_token"))
                                 .toString()
                                 .toUtf8());
        // Each entry is the refresh_token field of one refresh request body, in arrival order.
        EXPECT_EQ(refreshed, c.refreshed);
        EXPECT_EQ(h.published, c.published);
        if (c.nextSignedOutToo) {
            EXPECT_FALSE(h.storedBytes());
        } else {
            ASSERT_TRUE(h.stored());
            // The service issued tas_1 to the old account's late refresh and tas_2 to the new
            // account's recovery, and only tas_2 is stored.
            EXPECT_EQ(h.stored()->tas, QStringLiteral("tas_2"));
        }
        QList<QByteArray> revoked;
        for (const auto &request : h.service.requestsTo(revokePath))
            revoked.append(request.header("Authorization"));
        EXPECT_EQ(revoked, c.revoked);
    }
}

// Work still in flight when the manager is destroyed finishes without logging through the gone
// manager and without anything keeping the transport alive.
TEST(SignOut, WorkStillOutWhenTheManagerGoesEndsWithoutIt)
{
    enum class Out { lateRevoke, restoreRefresh };
    for (const Out out : { Out::lateRevoke, Out::restoreRefresh }) {
        SCOPED_TRACE(
            out == Out::lateRevoke ? "the revoke of a session a late refresh obtained" : "a restore's refresh");
        ManagerHarness h;
        // A recording transport is passed in through the config, so the test can count finished
        // exchanges after the manager is gone and check who still holds it.
        auto network = std::make_shared<quorvane::test::RecordingHttpTransport>();
        TrelvoConfig config = h.config();
        config.urlSession = network;
        h.store(h.session(QStringLiteral("tas_0"), QStringLiteral("rt_0"), -1h));
        // Answered with an error, which the client reports through the host's logger.
        h.service.setHandler(revokePath, [](const auto &) { return replyWith(500, R"({"error":"busy"})"); });
        if (out == Out::restoreRefresh)
            h.service.setHandler(refreshPath, [](const auto &) { return replyWith(500, R"({"error":"busy"})"); });
        // The refresh is held in both cases; in the restore case it is the request still out at
        // quit.
        h.service.hold(refreshPath);
        auto &manager = h.make(std::move(config));
        auto restore = start(manager.restore(true));
        ASSERT_TRUE(waitUntil([&] { return h.service.heldCount() == 1; }));
        int exchanges = 1;
        if (out == Out::lateRevoke) {
            runTask(manager.signOut());
            h.service.hold(revokePath);
            h.service.release(refreshPath);
            ASSERT_TRUE(waitUntil([&] { return restore->done && h.service.heldCount() == 1; }));
            exchanges = 3; // the refresh, the sign-out's revoke, the late revoke
        }

        // The app quits with that still out; its answer comes afterwards.
        const qsizetype logged = h.logs.size();
        h.subscription.reset();
        h.manager.reset();
        h.service.release();
        ASSERT_TRUE(waitUntil([&] { return network->finished() == exchanges && restore->done; }));
        // What the client still did was reported to no one and touched nothing that had gone.
        EXPECT_EQ(h.logs.size(), logged);
        // A use count of one means only the test's pointer remains, so nothing left from the
        // manager still holds the transport.
        EXPECT_EQ(network.use_count(), 1);
    }
}

TEST(SignOut, AFailedDeleteIsRetriedLoggedAndFinishedBeforeTheNextLaunchReads)
{
    ManagerHarness h;
    h.store(h.session(QStringLiteral("tas_0"), QStringLiteral("rt_0"), 24h));
    h.storage->failRemoves = true;
    auto &manager = h.make();
    runTask(manager.signOut());
    EXPECT_TRUE(std::holds_alternative<TrelvoAccountManager::SignedOut>(manager.state()));
    EXPECT_TRUE(h.storedBytes()); // the keyring refused
    // Two remove calls: the sign-out's own attempt and an immediate retry, both refused.
    EXPECT_EQ(h.storage->removes, 2); // tried again at once
    ASSERT_FALSE(h.systemLogErrors().isEmpty());
    EXPECT_TRUE(h.systemLogErrors().first().startsWith(QStringLiteral("session delete failed: ")));
    // Within this run the session is not used again.
    EXPECT_FALSE(manager.currentStoredSession());

    // Quit while the keyring is still locked; next launch, unlocked: the restore deletes the
    // item before anything reads it.
    h.subscription.reset();
    h.manager.reset();
    EXPECT_TRUE(h.storedBytes());
    h.storage->failRemoves = false;
    auto &next = h.make();
    // The next launch's forced restore finds the item still present, deletes it first and returns
    // no account. It publishes nothing and sends no check.
    EXPECT_EQ(runTask(next.restore(true)), std::nullopt);
    EXPECT_TRUE(h.published.isEmpty());
    EXPECT_FALSE(h.storedBytes());
    EXPECT_TRUE(h.service.requestsTo(checkPath).isEmpty());
    // Once the deferred delete has succeeded, no pending-delete marker remains in defaults.
    EXPECT_FALSE(h.defaults.contains(SessionVault::deletePendingKey));
}

TEST(SignOut, ARefreshedSessionTheKeychainHasNotTakenIsNeverWrittenBackOnceItBegan)
{
    // The keyring was locked when the refresh came back: the new session lives in memory only.
    ManagerHarness h;
    h.store(h.session(QStringLiteral("tas_0"), QStringLiteral("rt_0"), -1h));
    h.storage->failWrites = true;
    auto &manager = h.make();
    ASSERT_TRUE(runTask(manager.restore(true)));
    // The refresh came back as tas_1, but failWrites keeps it from the store, leaving it as a
    // write still pending.
    ASSERT_EQ(manager.currentStoredSession()->tas, QStringLiteral("tas_1"));

    // "Reset & clear local data" does not wait long for the sign-out's revoke: it deletes the
    // item itself, the keyring unlocks, and the app quits before the revoke is answered.
    h.service.hold(revokePath);
    auto signOut = start(manager.signOut());
    ASSERT_TRUE(waitUntil([&] { return h.service.heldCount() == 1; }));
    // The revoke already names tas_1, the in-memory session, and not the tas_0 still in the store.
    EXPECT_EQ(h.service.requestsTo(revokePath).first().header("Authorization"), "Bearer tas_1");
    (void)h.storage->InMemoryStorage::removeData(ManagerHarness::key());
    h.storage->failWrites = false;
    (void)manager.currentStoredSession(); // any later look at the session retries what is pending
    // Once sign-out has begun, the pending tas_1 write is dropped rather than retried, so the
    // removed item stays gone.
    EXPECT_FALSE(h.storedBytes());
    h.subscription.reset();
    h.manager.reset(); // quitting writes what is still pending
    // Destroying the manager writes nothing back either.
    EXPECT_FALSE(h.storedBytes());

    h.service.release();
    ASSERT_TRUE(waitUntil([&] { return signOut->done; }));
    EXPECT_FALSE(h.storedBytes());
}

// After a refused delete, a sign-in stores its own session normally, and the next launch restores
// that session rather than deleting it.
TEST(SignOut, ASignInAfterAFailedDeleteStoresItsSessionNormally)
{
    ManagerHarness h;
    h.store(h.session(QStringLiteral("tas_0"), QStringLiteral("rt_0"), 24h));
    h.storage->failRemoves = true;
    auto &manager = h.make();
    runTask(manager.signOut());
    (void)runTask(manager.signIn(nullptr, OAuthDriver::ProviderHint::google));
    // In this harness the first session the sign-in exchange issues is tas_0, the same name as the
    // earlier one.
    EXPECT_EQ(manager.currentStoredSession()->tas, QStringLiteral("tas_0"));
    EXPECT_FALSE(h.defaults.contains(SessionVault::deletePendingKey));
    auto &next = h.make();
    // A new manager over the same store restores the signed-in session, so the failed delete left
    // nothing that removes it at launch.
    EXPECT_TRUE(runTask(next.restore(false)));
}

// Only sessionExpired and a server invalid_grant, at any status, are definitive. Other server
// errors, network and keychain failures, and an authorization failure naming invalid_grant are
// not.
TEST(Restore, DefinitiveFailures)
{
    const struct {
        TrelvoError error;
        bool definitive;
    } cases[] = {
        { TrelvoError::sessionExpired(), true },
        { TrelvoError::serverError(400, QStringLiteral("invalid_grant")), true },
        { TrelvoError::serverError(500, QStringLiteral("invalid_grant")), true },
        { TrelvoError::serverError(400, QStringLiteral("invalid_request")), false },
        { TrelvoError::serverError(400), false },
        { TrelvoError::networkUnavailable(), false },
        { TrelvoError::keychainFailure(KeychainStatus::locked), false },
        { TrelvoError::authorizationFailed(QStringLiteral("invalid_grant")), false },
    };
    for (const auto &c : cases)
        EXPECT_EQ(TrelvoAccountManager::isDefinitiveAuthFailure(c.error), c.definitive)
            << c.error.description().toStdString();
}

// A sign-in that completes is the user's newest choice: the restore, refresh or recovery of the
// session it replaces, still waiting for the identity service, ends without storing, publishing,
// removing or keeping anything, and so does a sign-in the user started before it. The session it
// replaces is revoked.
#include "tests/TrelvoAccount/signin/ManagerHarness.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace trelvo;
using namespace trelvo::test;
using quorvane::test::runTask;
using quorvane::test::waitUntil;
using Reply = quorvane::test::FakeIdentityService::Reply;
using Sheet = quorvane::platform::AppleIdAuthorization;
using namespace std::chrono_literals;

namespace {

const QString refreshPath = QStringLiteral("/api/app-sessions/refresh");
const QString exchangePath = QStringLiteral("/api/app-sessions/exchange");
const QString applePath = QStringLiteral("/api/integrations/apple/authcode");
const QString revokePath = QStringLiteral("/api/sessions/revoke");
const QString oldEmail = QStringLiteral("old@example.test");
const QString newEmail = QStringLiteral("new@example.test");

/// A session reply of the identity service.
Reply sessionReply(const QString &tas, const QString &refreshToken, const QString &accountID, const QString &email)
{
    return Reply { 200, quorvane::test::FakeIdentityService::tasReplyJson(tas, refreshToken, accountID, email), {}, 0 };
}

std::optional<QString> emailOf(const std::optional<TrelvoAccount> &account)
{
    return account ? std::optional(account->emailPrimary) : std::nullopt;
}

/// How the identity service answers the refresh of the old session.
enum class Answer { refreshed, refused, unreachable };

Reply refreshAnswer(Answer answer)
{
    switch (answer) {
    case Answer::refreshed:
        return sessionReply(QStringLiteral("tas_old_2"), QStringLiteral("rt_old_2"), QStringLiteral("ta_1"), oldEmail);
    case Answer::refused:
        return Reply { 400, R"({"error":"invalid_grant"})", {}, 0 };
    case Answer::unreachable:
        break;
    }
    return Reply { 503, R"({"error":"unavailable"})", {}, 0 };
}

enum class Door { browser, apple };
/// What the store holds when two sign-ins begin.
enum class Before { nothing, signedIn, launchRestoreOut };
enum class NewerEnds { completed, cancelled };

/// Starts a sign-in through `door` and waits until it waits for the user (the browser page is
/// open, the Apple sheet is shown).
std::shared_ptr<Running<TrelvoAccount>> startSignIn(ManagerHarness &h, Door door)
{
    if (door == Door::browser) {
        const qsizetype opened = h.browser.opened().size();
        auto running = start(h.manager->signIn(nullptr, OAuthDriver::ProviderHint::google));
        EXPECT_TRUE(waitUntil([&] { return h.browser.opened().size() == opened + 1; }));
        return running;
    }
    const qsizetype requests = h.apple.requests().size();
    auto running = start(h.manager->signInWithApple(nullptr));
    EXPECT_TRUE(waitUntil([&] { return h.apple.requests().size() == requests + 1; }));
    return running;
}

/// The user answers the sign-in that waits last: the browser comes back with the redirect, the
/// Apple sheet with a credential; or the user cancels it.
void answerSignIn(ManagerHarness &h, Door door, bool cancel = false)
{
    if (door == Door::browser) {
        if (cancel)
            EXPECT_TRUE(h.manager->cancelSignIn());
        else
            h.browser.followLast();
        return;
    }
    if (cancel) {
        h.apple.deliver(Sheet::Error { QStringLiteral("AKAuthenticationError"), 1001, {} });
        return;
    }
    Sheet::Credential credential;
    credential.authorizationCode = QByteArray("apple-code");
    credential.identityToken = QByteArray("id.token");
    credential.user = QStringLiteral("001234.abcd");
    h.apple.deliver(credential);
}

/// The manager over a recording network, with the old account's session stored and a new account
/// behind both doors of sign-in. The sign-in waits for its callback (the browser's redirect, the
/// Apple sheet's answer) until `completeSignIn`.
struct Overtaking {
    explicit Overtaking(std::chrono::seconds storedExpiresIn)
    {
        h.store(h.session(QStringLiteral("tas_old"), QStringLiteral("rt_old"), storedExpiresIn, oldEmail));
        h.service.currentTas = QStringLiteral("tas_old");
        h.service.currentRefreshToken = QStringLiteral("rt_old");
        const Reply fresh
            = sessionReply(QStringLiteral("tas_new"), QStringLiteral("rt_new"), QStringLiteral("ta_2"), newEmail);
        h.service.setHandler(exchangePath, [fresh](const auto &) { return fresh; });
        h.service.setHandler(applePath, [fresh](const auto &) { return fresh; });
        h.browser.follows = false;
        h.make();
    }

    std::shared_ptr<Running<TrelvoAccount>> startSignIn(Door door)
    {
        m_door = door;
        return ::startSignIn(h, door);
    }

    /// The callback arrives: the sign-in exchanges its code and completes.
    void completeSignIn(const std::shared_ptr<Running<TrelvoAccount>> &signIn)
    {
        answerSignIn(h, m_door);
        ASSERT_TRUE(waitUntil([&] { return signIn->done; }));
        ASSERT_TRUE(signIn->value) << (signIn->error ? signIn->error->description().toStdString() : "");
    }

    ManagerHarness h;

private:
    Door m_door = Door::browser;
};

} // namespace

// At launch the stored session has expired and its refresh is slow; the user signs in meanwhile.
TEST(SignInOverEarlierWork, TheLaunchRestoreAnsweredBeforeOrAfterASignIn)
{
    const QString signingIn = QStringLiteral("signingIn");
    const QString asOld = QStringLiteral("signedIn:") + oldEmail;
    const QString asNew = QStringLiteral("signedIn:") + newEmail;
    const struct {
        const char *name;
        Answer answer;
        bool afterSignIn; // the refresh is answered once the sign-in has completed
        QStringList published;
        std::optional<QString> restored; // the restore's own result
        QList<QByteArray> revoked; // the session the sign-in replaced among them
        int removes;
    } cases[] = {
        { "refreshed before the sign-in", Answer::refreshed, false, { signingIn, asOld, asNew }, oldEmail,
            { "tas_old_2" }, 0 },
        { "refused before the sign-in", Answer::refused, false, { signingIn, asNew }, std::nullopt, {}, 1 },
        { "unreachable before the sign-in", Answer::unreachable, false, { signingIn, asOld, asNew }, oldEmail,
            { "tas_old" }, 0 },
        // The restore has ended with the sign-in: the old account's session is revoked, not kept;
        // the new one is neither replaced nor removed; the old account is not published.
        { "refreshed after the sign-in", Answer::refreshed, true, { signingIn, asNew }, std::nullopt,
            { "tas_old", "tas_old_2" }, 0 },
        { "refused after the sign-in", Answer::refused, true, { signingIn, asNew }, std::nullopt, { "tas_old" }, 0 },
        { "unreachable after the sign-in", Answer::unreachable, true, { signingIn, asNew }, std::nullopt, { "tas_old" },
            0 },
    };
    for (const auto &c : cases) {
        for (const Door door : { Door::browser, Door::apple }) {
            SCOPED_TRACE(std::string(c.name) + (door == Door::browser ? ", browser callback" : ", Apple sheet"));
            Overtaking o(-1h);
            auto &h = o.h;
            h.service.setHandler(refreshPath, [answer = c.answer](const auto &) { return refreshAnswer(answer); });
            h.service.hold(refreshPath);
            auto restore = start(h.manager->restore(true));
            ASSERT_TRUE(waitUntil([&] { return h.service.heldCount() == 1; }));
            auto signIn = o.startSignIn(door);

            if (c.afterSignIn) {
                o.completeSignIn(signIn);
                // Whoever waits for the restore (the launch route) stops waiting with the sign-in,
                // not when the old refresh is answered.
                EXPECT_TRUE(waitUntil([&] { return restore->done; }));
                EXPECT_EQ(emailOf(h.manager->signedInAccount()), newEmail);
                h.service.release();
                ASSERT_TRUE(waitUntil([&] { return restore->done && h.networkIdle(); }));
            } else {
                h.service.release();
                ASSERT_TRUE(waitUntil([&] { return restore->done; }));
                o.completeSignIn(signIn);
                ASSERT_TRUE(waitUntil([&] { return h.networkIdle(); }));
            }

            ASSERT_TRUE(restore->value);
            EXPECT_EQ(emailOf(*restore->value), c.restored);
            EXPECT_EQ(signIn->value->emailPrimary, newEmail);
            EXPECT_EQ(h.published, c.published);
            EXPECT_EQ(emailOf(h.manager->signedInAccount()), newEmail);
            EXPECT_FALSE(h.manager->isOffline());
            const auto stored = h.stored();
            EXPECT_EQ(stored ? stored->tas : QString(), QStringLiteral("tas_new"));
            EXPECT_EQ(h.storage->removes, c.removes);
            EXPECT_EQ(ManagerHarness::revokedTokens(h.service), c.revoked);
            EXPECT_EQ(h.service.requestsTo(refreshPath).size(), 1);

            // A restore asked for now is one of its own, of the new session.
            EXPECT_EQ(emailOf(runTask(h.manager->restore(false))), newEmail);
        }
    }
}

// The session being replaced is renewed by the identity client on its own (an authorised request
// about to expire), or recovered after a refusal; the answer comes after the sign-in.
TEST(SignInOverEarlierWork, ARenewalOfTheReplacedSessionIsRevokedAndTheNewSessionKeepsItsOwn)
{
    enum class Renewal { byTheClient, byARecovery };
    for (const Renewal renewal : { Renewal::byTheClient, Renewal::byARecovery }) {
        SCOPED_TRACE(renewal == Renewal::byTheClient ? "a refresh ahead of expiry inside the client" : "a recovery");
        Overtaking o(1h); // within two days of its end
        auto &h = o.h;
        ASSERT_TRUE(runTask(h.manager->restore(false)));
        h.published.clear();
        h.service.setHandler(refreshPath, [](const auto &request) {
            const QString token
                = QJsonDocument::fromJson(request.body).object().value(QStringLiteral("refresh_token")).toString();
            if (token == QLatin1String("rt_old"))
                return sessionReply(
                    QStringLiteral("tas_old_2"), QStringLiteral("rt_old_2"), QStringLiteral("ta_1"), oldEmail);
            return sessionReply(
                QStringLiteral("tas_new_2"), QStringLiteral("rt_new_2"), QStringLiteral("ta_2"), newEmail);
        });
        h.service.hold(refreshPath);
        std::shared_ptr<Running<QString>> request;
        std::shared_ptr<Running<bool>> recovery;
        if (renewal == Renewal::byTheClient)
            request = start(h.manager->getAppDataToken());
        else
            recovery = start(h.manager->recoverRejectedSession());
        ASSERT_TRUE(waitUntil([&] { return h.service.heldCount() == 1; }));

        o.completeSignIn(o.startSignIn(Door::browser));
        // The new session's own refusal is a recovery of its own, not a share of the old one.
        auto newRecovery = start(h.manager->recoverRejectedSession());
        h.service.release();
        ASSERT_TRUE(waitUntil([&] {
            return newRecovery->done && (!recovery || recovery->done) && (!request || request->done)
                && ManagerHarness::revokedTokens(h.service).size() == 2 && h.networkIdle();
        }));

        // The replaced session, revoked by the sign-in, and the renewal of it that came back later.
        EXPECT_EQ(ManagerHarness::revokedTokens(h.service), (QList<QByteArray> { "tas_old", "tas_old_2" }));
        if (recovery) {
            EXPECT_EQ(recovery->value, std::optional(true)) << "a session remains in use: the sign-in's";
        }
        EXPECT_EQ(newRecovery->value, std::optional(true));
        ASSERT_TRUE(h.stored());
        EXPECT_EQ(h.stored()->tas, QStringLiteral("tas_new_2"));
        EXPECT_EQ(h.published,
            (QStringList { QStringLiteral("signingIn"), QStringLiteral("signedIn:") + newEmail,
                QStringLiteral("signedIn:") + newEmail }));
    }
}

// A request of the replaced session was refused (a recovery) or is about to expire (a renewal ahead
// of a request); whatever the identity service answers after the sign-in, the sign-in's session
// stays stored and published, and the recovery's caller hears that a session is in use. The
// keyring may also have been unreadable at the moment of the sign-in (locked): the sign-in still
// knows which session it replaced.
TEST(SignInOverEarlierWork, ARecoveryOrRenewalOfTheReplacedSessionAnsweredAfterTheSignInLeavesItAlone)
{
    enum class Renewal { recovery, aheadOfExpiry };
    for (const Renewal renewal : { Renewal::recovery, Renewal::aheadOfExpiry }) {
        for (const Answer answer : { Answer::refreshed, Answer::refused, Answer::unreachable }) {
            for (const bool keyringReadable : { true, false }) {
                SCOPED_TRACE(std::string(renewal == Renewal::recovery ? "a recovery" : "a renewal ahead of expiry")
                    + (answer == Answer::refreshed      ? ", refreshed"
                            : answer == Answer::refused ? ", refused"
                                                        : ", unreachable")
                    + (keyringReadable ? "" : ", the keyring unreadable at the sign-in"));
                Overtaking o(1h); // within two days of its end
                auto &h = o.h;
                ASSERT_TRUE(runTask(h.manager->restore(false)));
                h.published.clear();
                h.service.setHandler(refreshPath, [answer](const auto &) { return refreshAnswer(answer); });
                h.service.hold(refreshPath);
                auto renewed = start(renewal == Renewal::recovery ? h.manager->recoverRejectedSession()
                                                                  : h.manager->refreshSessionIfExpiring());
                ASSERT_TRUE(waitUntil([&] { return h.service.heldCount() == 1; }));

                auto signIn = o.startSignIn(Door::browser);
                h.storage->failReads = !keyringReadable;
                o.completeSignIn(signIn);
                h.storage->failReads = false;
                h.service.release();
                ASSERT_TRUE(waitUntil([&] { return renewed->done && h.networkIdle(); }));

                // A recovery answers whether a session is in use: the sign-in's. A renewal renewed
                // nothing of what is in use.
                EXPECT_EQ(renewed->value, std::optional(renewal == Renewal::recovery));
                EXPECT_EQ(
                    h.published, (QStringList { QStringLiteral("signingIn"), QStringLiteral("signedIn:") + newEmail }));
                ASSERT_TRUE(h.stored());
                EXPECT_EQ(h.stored()->tas, QStringLiteral("tas_new"));
                EXPECT_EQ(h.storage->removes, 0);
                ASSERT_TRUE(h.manager->signedInAccount());
                EXPECT_EQ(h.manager->signedInAccount()->emailPrimary, newEmail);
                EXPECT_FALSE(h.manager->isOffline());
                QList<QByteArray> revoked { "tas_old" };
                if (answer == Answer::refreshed)
                    revoked.append("tas_old_2");
                EXPECT_EQ(ManagerHarness::revokedTokens(h.service), revoked);
                // Only the replaced session's refresh went out; the sign-in's session was not renewed.
                EXPECT_EQ(h.service.requestsTo(refreshPath).size(), 1);
            }
        }
    }
}

// Two sign-ins under way at once (the onboarding window and Settings › Account each guard only
// their own clicks): the one the user started last wins, whichever door either came through and
// whenever the older one is answered.
TEST(OverlappingSignIns, TheSignInStartedLastIsTheOneStoredAndPublishedAndNoOtherSessionStaysAlive)
{
    const struct {
        const char *name;
        Door older;
        Door newer;
    } orders[] = {
        { "browser, then Apple", Door::browser, Door::apple },
        { "Apple, then browser", Door::apple, Door::browser },
        { "browser twice", Door::browser, Door::browser },
    };
    const QString signingIn = QStringLiteral("signingIn");
    const QString cancelled = QStringLiteral("failed:") + TrelvoError::authorizationCancelled().description();
    for (const auto &order : orders) {
        for (const Before before : { Before::nothing, Before::signedIn, Before::launchRestoreOut }) {
            for (const bool olderAnsweredFirst : { true, false }) {
                for (const NewerEnds newer : { NewerEnds::completed, NewerEnds::cancelled }) {
                    SCOPED_TRACE(std::string(order.name)
                        + (before == Before::nothing         ? ", nothing stored"
                                : before == Before::signedIn ? ", signed in"
                                                             : ", the launch restore out")
                        + (olderAnsweredFirst ? ", the older answered first" : ", the older answered last")
                        + (newer == NewerEnds::completed ? ", the newer completes" : ", the newer is cancelled"));
                    ManagerHarness h;
                    h.browser.follows = false;
                    // Each door's exchange hands out the next session: the older sign-in's is "x", the
                    // newer's "y".
                    auto issued = std::make_shared<int>(0);
                    const auto nextSession = [issued](const auto &) {
                        const QString name = ++*issued == 1 ? QStringLiteral("x") : QStringLiteral("y");
                        return Reply { 200,
                            quorvane::test::FakeIdentityService::tasReplyJson(QStringLiteral("tas_") + name,
                                QStringLiteral("rt_") + name, QStringLiteral("ta_") + name,
                                name + QStringLiteral("@example.test")),
                            {}, 0 };
                    };
                    h.service.setHandler(exchangePath, nextSession);
                    h.service.setHandler(applePath, nextSession);
                    h.service.setHandler(refreshPath, [](const auto &) {
                        return Reply { 200,
                            quorvane::test::FakeIdentityService::tasReplyJson(QStringLiteral("tas_old_2"),
                                QStringLiteral("rt_old_2"), QStringLiteral("ta_1"), oldEmail),
                            {}, 0 };
                    });
                    if (before != Before::nothing) {
                        h.store(h.session(QStringLiteral("tas_old"), QStringLiteral("rt_old"),
                            before == Before::signedIn ? 24h * 30 : -1h, oldEmail));
                    }
                    h.make();
                    std::shared_ptr<Running<std::optional<TrelvoAccount>>> restore;
                    if (before == Before::signedIn) {
                        ASSERT_TRUE(runTask(h.manager->restore(false)));
                    }
                    if (before == Before::launchRestoreOut) {
                        h.service.hold(refreshPath);
                        restore = start(h.manager->restore(true));
                        ASSERT_TRUE(waitUntil([&] { return h.service.heldCount() == 1; }));
                    }
                    h.published.clear();
                    const int heldBefore = h.service.heldCount();

                    // The older sign-in is answered by the user; its exchange waits at the service.
                    const QString olderPath = order.older == Door::browser ? exchangePath : applePath;
                    h.service.hold(olderPath);
                    auto older = startSignIn(h, order.older);
                    answerSignIn(h, order.older);
                    ASSERT_TRUE(waitUntil([&] { return h.service.heldCount() == heldBefore + 1; }));
                    h.service.stopHolding(olderPath);
                    // The user starts another one (in the other window) before it comes back.
                    auto newest = startSignIn(h, order.newer);

                    const auto answerOlder = [&] {
                        h.service.release(olderPath);
                        ASSERT_TRUE(waitUntil([&] { return older->done; }));
                    };
                    if (olderAnsweredFirst) {
                        ASSERT_NO_FATAL_FAILURE(answerOlder());
                        // The newer one still waits: nothing of the older is stored or published.
                        EXPECT_EQ(h.published, (QStringList { signingIn, signingIn }));
                        EXPECT_TRUE(std::holds_alternative<TrelvoAccountManager::SigningIn>(h.manager->state()));
                        const auto stored = h.stored();
                        EXPECT_EQ(stored ? stored->tas : QString(),
                            before == Before::nothing ? QString() : QStringLiteral("tas_old"));
                    }
                    answerSignIn(h, order.newer, newer == NewerEnds::cancelled);
                    ASSERT_TRUE(waitUntil([&] { return newest->done; }));
                    if (!olderAnsweredFirst) {
                        ASSERT_NO_FATAL_FAILURE(answerOlder());
                    }
                    if (restore) {
                        h.service.release(refreshPath);
                        ASSERT_TRUE(waitUntil([&] { return restore->done; }));
                    }
                    ASSERT_TRUE(waitUntil([&] { return h.networkIdle(); }));

                    // The older sign-in ends as a cancelled one, whatever came back for it.
                    EXPECT_EQ(older->error, TrelvoError::authorizationCancelled());
                    EXPECT_FALSE(older->value);
                    QStringList published { signingIn, signingIn };
                    QString storedTas;
                    std::optional<QString> account;
                    // Sorted, as revokes sent apart may arrive in any order.
                    QList<QByteArray> revoked;
                    if (newer == NewerEnds::completed) {
                        ASSERT_TRUE(newest->value);
                        EXPECT_EQ(newest->value->emailPrimary, QStringLiteral("y@example.test"));
                        published.append(QStringLiteral("signedIn:y@example.test"));
                        storedTas = QStringLiteral("tas_y");
                        account = QStringLiteral("y@example.test");
                        // The session the sign-in replaced, and the one the ended restore still
                        // obtained, do not stay alive either.
                        if (before != Before::nothing)
                            revoked.append("tas_old");
                        if (before == Before::launchRestoreOut)
                            revoked.append("tas_old_2");
                    } else {
                        EXPECT_EQ(newest->error, TrelvoError::authorizationCancelled());
                        published.append(cancelled);
                        // The session stored before stays; the restore, which no sign-in ended,
                        // brings it back renewed.
                        if (before == Before::signedIn) {
                            storedTas = QStringLiteral("tas_old");
                        } else if (before == Before::launchRestoreOut) {
                            published.append(QStringLiteral("signedIn:") + oldEmail);
                            storedTas = QStringLiteral("tas_old_2");
                            account = oldEmail;
                        }
                    }
                    if (restore) {
                        ASSERT_TRUE(restore->value);
                        EXPECT_EQ(restore->value->has_value(), newer == NewerEnds::cancelled);
                    }
                    EXPECT_EQ(h.published, published);
                    const auto stored = h.stored();
                    EXPECT_EQ(stored ? stored->tas : QString(), storedTas);
                    const auto signedIn = h.manager->signedInAccount();
                    EXPECT_EQ(signedIn ? std::optional(signedIn->emailPrimary) : std::nullopt, account);
                    revoked.append("tas_x"); // the older sign-in's, whenever it came back
                    EXPECT_EQ(ManagerHarness::revokedTokens(h.service), revoked);
                    EXPECT_TRUE(h.systemLogErrors().isEmpty()) << h.systemLogErrors().join(u'\n').toStdString();
                }
            }
        }
    }
}

// A sign-in over a stored session (the user signs in again, as the same or another account): no
// copy of the app holds the replaced session any more, so it is revoked once the new one is
// stored; a revoke that fails is logged and the sign-in stands.
TEST(OverlappingSignIns, ASessionASignInReplacesIsRevokedOnceAndAFailedRevokeIsOnlyLogged)
{
    const QString newEmail = QStringLiteral("user@example.test"); // the identity service's account
    const struct {
        const char *name;
        QString storedTas;
        QString storedEmail;
        bool signOutRevoking; // a sign-out is revoking the stored session while the sign-in completes
        int revokeStatus;
        QList<QByteArray> revoked;
    } cases[] = {
        { "another account's session", QStringLiteral("tas_old"), oldEmail, false, 200, { "tas_old" } },
        { "the same account's earlier session", QStringLiteral("tas_old"), newEmail, false, 200, { "tas_old" } },
        { "the same session", QStringLiteral("tas_0"), newEmail, false, 200, {} },
        { "a revoke the service refuses", QStringLiteral("tas_old"), oldEmail, false, 503, { "tas_old" } },
        { "one a sign-out is revoking already", QStringLiteral("tas_old"), oldEmail, true, 200, { "tas_old" } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ManagerHarness h;
        h.store(h.session(c.storedTas, QStringLiteral("rt_old"), 24h * 30, c.storedEmail));
        h.service.setHandler(revokePath, [status = c.revokeStatus](const auto &) {
            return Reply { status, status == 200 ? R"({"ok":true})" : R"({"error":"unavailable"})", {}, 0 };
        });
        auto &manager = h.make();
        ASSERT_TRUE(runTask(manager.restore(false)));
        std::shared_ptr<Running<bool>> signOut;
        if (c.signOutRevoking) {
            h.service.hold(revokePath);
            signOut = start(manager.signOut());
            ASSERT_TRUE(waitUntil([&] { return h.service.heldCount() == 1; }));
        }
        h.published.clear();

        const TrelvoAccount account = runTask(manager.signIn(nullptr, OAuthDriver::ProviderHint::google));
        if (signOut) {
            h.service.release();
            ASSERT_TRUE(waitUntil([&] { return signOut->done; }));
        }
        ASSERT_TRUE(waitUntil([&] { return h.networkIdle(); }));

        EXPECT_EQ(account.emailPrimary, newEmail);
        EXPECT_EQ(h.published, (QStringList { QStringLiteral("signingIn"), QStringLiteral("signedIn:") + newEmail }));
        ASSERT_TRUE(h.stored());
        EXPECT_EQ(h.stored()->tas, QStringLiteral("tas_0"));
        ASSERT_TRUE(manager.signedInAccount());
        EXPECT_EQ(manager.signedInAccount()->emailPrimary, newEmail);
        EXPECT_EQ(ManagerHarness::revokedTokens(h.service), c.revoked);
        const QStringList errors = h.systemLogErrors();
        if (c.revokeStatus == 200) {
            EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
        } else {
            ASSERT_EQ(errors.size(), 1);
            EXPECT_TRUE(errors.first().startsWith(TrelvoAccountManager::revokeFailedMessage + QStringLiteral(": ")))
                << errors.first().toStdString();
        }
    }
}

// The identity service answers both exchanges with the same session (as it may for one account on
// one install): whichever sign-in wins, that session stays alive while it is in use, also when the
// newer sign-in is cancelled over it; it is revoked only when nobody holds it.
TEST(OverlappingSignIns, TheSameSessionFromBothExchangesIsNeverRevokedWhileInUse)
{
    const struct {
        const char *name;
        bool signedInWithIt; // the service's session is stored and in use before both begin
        bool olderAnsweredFirst;
        NewerEnds newer;
        QList<QByteArray> revoked;
    } cases[] = {
        { "nothing stored, the older answered first", false, true, NewerEnds::completed, {} },
        { "nothing stored, the older answered last", false, false, NewerEnds::completed, {} },
        { "signed in with it, the older answered first", true, true, NewerEnds::completed, {} },
        { "signed in with it, the older answered last", true, false, NewerEnds::completed, {} },
        { "the newer cancelled over it, the older answered first", true, true, NewerEnds::cancelled, {} },
        { "the newer cancelled over it, the older answered last", true, false, NewerEnds::cancelled, {} },
        // Nobody holds it: the older sign-in's session does not stay alive.
        { "nothing stored, the newer cancelled, the older answered first", false, true, NewerEnds::cancelled,
            { "tas_0" } },
        { "nothing stored, the newer cancelled, the older answered last", false, false, NewerEnds::cancelled,
            { "tas_0" } },
    };
    const QString email = QStringLiteral("user@example.test"); // the service's account
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ManagerHarness h;
        h.browser.follows = false;
        if (c.signedInWithIt)
            h.store(h.session(QStringLiteral("tas_0"), QStringLiteral("rt_0"), 24h * 30, email));
        h.make();
        if (c.signedInWithIt) {
            ASSERT_TRUE(runTask(h.manager->restore(false)));
        }

        // The older sign-in (onboarding) is answered; its exchange waits at the service while the
        // user starts another one (Settings).
        h.service.hold(exchangePath);
        auto older = startSignIn(h, Door::browser);
        answerSignIn(h, Door::browser);
        ASSERT_TRUE(waitUntil([&] { return h.service.heldCount() == 1; }));
        h.service.stopHolding(exchangePath);
        auto newest = startSignIn(h, Door::browser);
        const auto answerOlder = [&] {
            h.service.release(exchangePath);
            ASSERT_TRUE(waitUntil([&] { return older->done; }));
        };
        if (c.olderAnsweredFirst) {
            ASSERT_NO_FATAL_FAILURE(answerOlder());
        }
        answerSignIn(h, Door::browser, c.newer == NewerEnds::cancelled);
        ASSERT_TRUE(waitUntil([&] { return newest->done; }));
        if (!c.olderAnsweredFirst) {
            ASSERT_NO_FATAL_FAILURE(answerOlder());
        }
        ASSERT_TRUE(waitUntil([&] { return h.networkIdle(); }));

        EXPECT_EQ(older->error, TrelvoError::authorizationCancelled());
        const bool inUse = c.signedInWithIt || c.newer == NewerEnds::completed;
        if (c.newer == NewerEnds::completed) {
            ASSERT_TRUE(newest->value);
            EXPECT_EQ(newest->value->emailPrimary, email);
        } else {
            EXPECT_EQ(newest->error, TrelvoError::authorizationCancelled());
        }
        const auto stored = h.stored();
        EXPECT_EQ(stored ? stored->tas : QString(), inUse ? QStringLiteral("tas_0") : QString());
        // A cancelled sign-in publishes its failure; the session stored before stays in use.
        EXPECT_EQ(h.manager->signedInAccount().has_value(), c.newer == NewerEnds::completed);
        EXPECT_EQ(ManagerHarness::revokedTokens(h.service), c.revoked);
    }
}

// Work a sign-in ended (the launch restore, a recovery, a renewal inside the client) refreshed the
// replaced session, and the service handed the sign-in that same new session: its late answer does
// not revoke the session now in use.
TEST(SignInOverEarlierWork, ALateRefreshAnsweredWithTheSessionNowInUseLeavesItAlive)
{
    enum class Work { launchRestore, recovery, renewalInTheClient };
    const struct {
        const char *name;
        Work work;
        std::chrono::seconds storedExpiresIn;
    } cases[] = {
        { "the launch restore of an expired session", Work::launchRestore, -1h },
        { "a recovery after a refusal", Work::recovery, 24h * 30 },
        { "a renewal ahead of expiry inside the client", Work::renewalInTheClient, 1h },
    };
    const QString email = QStringLiteral("user@example.test");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ManagerHarness h;
        h.browser.follows = false;
        h.store(h.session(QStringLiteral("tas_0"), QStringLiteral("rt_0"), c.storedExpiresIn, email));
        h.make();
        if (c.work != Work::launchRestore) {
            ASSERT_TRUE(runTask(h.manager->restore(false)));
        }
        // The service rotates the session as the refresh arrives (to "tas_1"); its answer waits.
        h.service.hold(refreshPath);
        std::shared_ptr<Running<std::optional<TrelvoAccount>>> restore;
        std::shared_ptr<Running<bool>> recovery;
        std::shared_ptr<Running<QString>> request;
        if (c.work == Work::launchRestore)
            restore = start(h.manager->restore(true));
        else if (c.work == Work::recovery)
            recovery = start(h.manager->recoverRejectedSession());
        else
            request = start(h.manager->getAppDataToken());
        ASSERT_TRUE(waitUntil([&] { return h.service.heldCount() == 1; }));

        // The sign-in's exchange is answered with the service's session of the moment: "tas_1".
        auto signIn = startSignIn(h, Door::browser);
        answerSignIn(h, Door::browser);
        ASSERT_TRUE(waitUntil([&] { return signIn->done; }));
        ASSERT_TRUE(signIn->value);
        h.service.release();
        ASSERT_TRUE(waitUntil([&] {
            return (!restore || restore->done) && (!recovery || recovery->done) && (!request || request->done)
                && h.networkIdle();
        }));

        const auto stored = h.stored();
        EXPECT_EQ(stored ? stored->tas : QString(), QStringLiteral("tas_1"));
        EXPECT_TRUE(h.manager->signedInAccount().has_value());
        // Only the session the sign-in replaced.
        EXPECT_EQ(ManagerHarness::revokedTokens(h.service), (QList<QByteArray> { "tas_0" }));
    }
}

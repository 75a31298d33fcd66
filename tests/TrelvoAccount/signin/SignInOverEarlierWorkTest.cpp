// A sign-in that completes is the user's newest choice: the restore, refresh or recovery of the
// session it replaces, still waiting for the identity service, ends without storing, publishing,
// removing or keeping anything.
#include "tests/TrelvoAccount/signin/ManagerHarness.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>

using namespace trelvo;
using namespace trelvo::test;
using quorvane::test::runTask;
using quorvane::test::waitUntil;
using Reply = quorvane::test::FakeIdentityService::Reply;
using Sheet = quorvane::platform::AppleIdAuthorization;
using namespace std::chrono_literals;

namespace {

const QString refreshPath = QStringLiteral("/api/app-sessions/refresh");
const QString revokePath = QStringLiteral("/api/sessions/revoke");
const QString exchangePath = QStringLiteral("/api/app-sessions/exchange");
const QString applePath = QStringLiteral("/api/integrations/apple/authcode");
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

/// The session tokens revoked at the service, sorted (revokes sent apart may arrive in any order).
QList<QByteArray> revokedTokens(const quorvane::test::FakeIdentityService &service)
{
    QList<QByteArray> revoked;
    for (const auto &request : service.requestsTo(revokePath))
        revoked.append(request.header("Authorization").mid(7));
    std::sort(revoked.begin(), revoked.end());
    return revoked;
}

enum class Door { browser, apple };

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
        if (door == Door::browser) {
            auto running = start(h.manager->signIn(nullptr, OAuthDriver::ProviderHint::google));
            EXPECT_TRUE(waitUntil([&] { return !h.browser.opened().isEmpty(); }));
            return running;
        }
        auto running = start(h.manager->signInWithApple(nullptr));
        EXPECT_TRUE(waitUntil([&] { return h.apple.isWaiting(); }));
        return running;
    }

    /// The callback arrives: the sign-in exchanges its code and completes.
    void completeSignIn(const std::shared_ptr<Running<TrelvoAccount>> &signIn)
    {
        if (m_door == Door::browser) {
            h.browser.followLast();
        } else {
            Sheet::Credential credential;
            credential.authorizationCode = QByteArray("apple-code");
            credential.identityToken = QByteArray("id.token");
            credential.user = QStringLiteral("001234.abcd");
            h.apple.deliver(credential);
        }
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
    enum class Answer { refreshed, refused, unreachable };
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
            h.service.setHandler(refreshPath, [answer = c.answer](const auto &) {
                switch (answer) {
                case Answer::refreshed:
                    return sessionReply(
                        QStringLiteral("tas_old_2"), QStringLiteral("rt_old_2"), QStringLiteral("ta_1"), oldEmail);
                case Answer::refused:
                    return Reply { 400, R"({"error":"invalid_grant"})", {}, 0 };
                case Answer::unreachable:
                    break;
                }
                return Reply { 503, R"({"error":"unavailable"})", {}, 0 };
            });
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
            EXPECT_EQ(revokedTokens(h.service), c.revoked);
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
                && revokedTokens(h.service).size() == 2 && h.networkIdle();
        }));

        // The replaced session, revoked by the sign-in, and the renewal of it that came back later.
        EXPECT_EQ(revokedTokens(h.service), (QList<QByteArray> { "tas_old", "tas_old_2" }));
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
    enum class Answer { refreshed, refused, unreachable };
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
                h.service.setHandler(refreshPath, [answer](const auto &) {
                    switch (answer) {
                    case Answer::refreshed:
                        return sessionReply(
                            QStringLiteral("tas_old_2"), QStringLiteral("rt_old_2"), QStringLiteral("ta_1"), oldEmail);
                    case Answer::refused:
                        return Reply { 400, R"({"error":"invalid_grant"})", {}, 0 };
                    case Answer::unreachable:
                        break;
                    }
                    return Reply { 503, R"({"error":"unavailable"})", {}, 0 };
                });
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
                EXPECT_EQ(revokedTokens(h.service), revoked);
                // Only the replaced session's refresh went out; the sign-in's session was not renewed.
                EXPECT_EQ(h.service.requestsTo(refreshPath).size(), 1);
            }
        }
    }
}

// Two sign-ins under way at once (the onboarding window and Settings › Account each guard only their
// own clicks): the one the user started last wins, whichever door either came through and
// whenever the older one is answered.
#include "tests/TrelvoAccount/signin/ManagerHarness.h"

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

const QString exchangePath = QStringLiteral("/api/app-sessions/exchange");
const QString applePath = QStringLiteral("/api/integrations/apple/authcode");
const QString refreshPath = QStringLiteral("/api/app-sessions/refresh");
const QString revokePath = QStringLiteral("/api/sessions/revoke");
const QString oldEmail = QStringLiteral("old@example.test");

enum class Door { browser, apple };
/// What the store holds when the sign-ins begin.
enum class Before { nothing, signedIn, launchRestoreOut };
enum class NewerEnds { completed, cancelled };

/// The sessions tokens revoked at the service, sorted.
QStringList revoked(const quorvane::test::FakeIdentityService &service)
{
    QStringList tokens;
    for (const auto &request : service.requestsTo(revokePath))
        tokens.append(QString::fromLatin1(request.header("Authorization").mid(7)));
    std::sort(tokens.begin(), tokens.end());
    return tokens;
}

Sheet::Credential appleCredential()
{
    Sheet::Credential credential;
    credential.authorizationCode = QByteArray("apple-code");
    credential.identityToken = QByteArray("id.token");
    credential.user = QStringLiteral("001234.abcd");
    return credential;
}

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
void answer(ManagerHarness &h, Door door, bool cancel)
{
    if (door == Door::browser) {
        if (cancel)
            EXPECT_TRUE(h.manager->cancelSignIn());
        else
            h.browser.followLast();
        return;
    }
    if (cancel)
        h.apple.deliver(Sheet::Error { QStringLiteral("AKAuthenticationError"), 1001, {} });
    else
        h.apple.deliver(appleCredential());
}

} // namespace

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
                    answer(h, order.older, false);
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
                    answer(h, order.newer, newer == NewerEnds::cancelled);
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
                    QStringList revokedTokens { QStringLiteral("tas_x") };
                    if (newer == NewerEnds::completed) {
                        ASSERT_TRUE(newest->value);
                        EXPECT_EQ(newest->value->emailPrimary, QStringLiteral("y@example.test"));
                        published.append(QStringLiteral("signedIn:y@example.test"));
                        storedTas = QStringLiteral("tas_y");
                        account = QStringLiteral("y@example.test");
                        // The session the sign-in replaced, and the one the ended restore still
                        // obtained, do not stay alive either.
                        if (before != Before::nothing)
                            revokedTokens.append(QStringLiteral("tas_old"));
                        if (before == Before::launchRestoreOut)
                            revokedTokens.append(QStringLiteral("tas_old_2"));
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
                    std::sort(revokedTokens.begin(), revokedTokens.end());
                    EXPECT_EQ(revoked(h.service), revokedTokens);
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
        QStringList revoked;
    } cases[] = {
        { "another account's session", QStringLiteral("tas_old"), oldEmail, false, 200, { QStringLiteral("tas_old") } },
        { "the same account's earlier session", QStringLiteral("tas_old"), newEmail, false, 200,
            { QStringLiteral("tas_old") } },
        { "the same session", QStringLiteral("tas_0"), newEmail, false, 200, {} },
        { "a revoke the service refuses", QStringLiteral("tas_old"), oldEmail, false, 503,
            { QStringLiteral("tas_old") } },
        { "one a sign-out is revoking already", QStringLiteral("tas_old"), oldEmail, true, 200,
            { QStringLiteral("tas_old") } },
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
        EXPECT_EQ(revoked(h.service), c.revoked);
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

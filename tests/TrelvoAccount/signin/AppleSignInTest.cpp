/*
 * Tests Sign in with Apple in two layers. SIWADelegate turns one outcome of the Apple ID sheet
 * into an AppleAuthorization or a TrelvoError, and uses it to resume the continuation that is
 * waiting. TrelvoAccountManager::signInWithApple shows the sheet, posts the code to the identity
 * service's Apple authcode endpoint, stores the session and publishes its states. ManagerHarness
 * supplies the fake sheet (h.apple), the fake service, storage and the list of published states.
 * The Linux UnavailableAppleIdAuthorization is put in the environment to model a system without
 * the sheet.
 */
#include "TrelvoAccount/signin/SIWADelegate.h"
#include "platform/linux/UnavailableAppleIdAuthorization.h"
#include "tests/TrelvoAccount/signin/ManagerHarness.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

using namespace trelvo;
using namespace trelvo::test;
using quorvane::test::runTask;
using quorvane::test::waitUntil;
using Sheet = quorvane::platform::AppleIdAuthorization;
using Authorization = SignInWithAppleDriver::AppleAuthorization;
using Reply = quorvane::test::FakeIdentityService::Reply;

namespace {

// This is the endpoint on the fake identity service that receives the Apple code exchange.
const QString applePath = QStringLiteral("/api/integrations/apple/authcode");

// Sets every optional member of the credential, so that each case below can drop or spoil exactly
// one.
Sheet::Credential credential()
{
    Sheet::Credential credential;
    credential.authorizationCode = QByteArray("apple-code");
    credential.identityToken = QByteArray("id.token");
    credential.user = QStringLiteral("001234.abcd");
    credential.fullName = Sheet::NameComponents { QStringLiteral("Ada"), QStringLiteral("Lovelace") };
    credential.email = QStringLiteral("ada@example.test");
    return credential;
}

/// The delegate's answer to one outcome: the authorisation, or the error.
std::variant<Authorization, TrelvoError> answer(const Sheet::Outcome &outcome)
{
    // The delegate is armed with await before didComplete, so the outcome has a continuation to
    // resume. isWaiting being false afterwards shows that one outcome disarms it.
    SIWADelegate delegate;
    SIWADelegate::Continuation continuation;
    delegate.await(continuation);
    delegate.didComplete(outcome);
    EXPECT_FALSE(delegate.isWaiting());
    try {
        // runTask drives the continuation to its end. A thrown TrelvoError becomes the variant's
        // second alternative, so one EXPECT_EQ can compare success and failure alike.
        return runTask(continuation.wait());
    } catch (const TrelvoError &error) {
        return error;
    }
}

// Adds "ok": true and answers with status 200 and the compact body. The last two members of Reply
// are left empty and zero.
Reply appleReply(QJsonObject object)
{
    object.insert(QStringLiteral("ok"), true);
    return Reply { 200, QJsonDocument(object).toJson(QJsonDocument::Compact), {}, 0 };
}

// Holds no app_slug, is_new_user or "ok": tests add the first two as needed, and appleReply adds
// "ok".
QJsonObject completeReply()
{
    return { { QStringLiteral("tas"), QStringLiteral("tas_apple") },
        { QStringLiteral("refresh_token"), QStringLiteral("rt_apple") },
        { QStringLiteral("trelvo_account_id"), QStringLiteral("ta_7") },
        { QStringLiteral("email"), QStringLiteral("ada@example.test") },
        { QStringLiteral("expires_at"), QStringLiteral("2031-01-01T00:00:00.000Z") } };
}

} // namespace

// The table covers each way an outcome maps. An identity token that is missing or not UTF-8 is
// only dropped. An authorization code that is missing or not UTF-8 fails with
// "siwa_missing_authcode". Any other credential fails with "siwa_missing_credential". Error code
// 1001 cancels whatever the domain, and any other error passes its message through.
TEST(AppleSheetOutcome, MapsEveryOutcomeOnce)
{
    // The same strings as credential(), with the name split into separate given and family
    // members.
    Authorization full { QStringLiteral("apple-code"), QStringLiteral("id.token"), QStringLiteral("001234.abcd"),
        QStringLiteral("Ada"), QStringLiteral("Lovelace"), QStringLiteral("ada@example.test") };
    auto noName = credential();
    noName.fullName.reset();
    auto givenOnly = credential();
    givenOnly.fullName = Sheet::NameComponents { QStringLiteral("Ada"), std::nullopt };
    auto badToken = credential();
    badToken.identityToken = QByteArray("\xff\xfe", 2);
    auto noToken = credential();
    noToken.identityToken.reset();
    auto noCode = credential();
    noCode.authorizationCode.reset();
    auto badCode = credential();
    badCode.authorizationCode = QByteArray("\xc3\x28", 2);
    auto noEmail = credential();
    noEmail.email.reset();

    // Copies full and applies one change, so each case states only how it differs from the full
    // credential.
    const auto with = [&](auto change) {
        Authorization value = full;
        change(value);
        return value;
    };
    const struct {
        const char *name;
        Sheet::Outcome outcome;
        std::variant<Authorization, TrelvoError> expected;
    } cases[] = {
        { "full credential", credential(), full },
        { "no full name", noName, with([](Authorization &a) { a.givenName.reset(), a.familyName.reset(); }) },
        { "given name only", givenOnly, with([](Authorization &a) { a.familyName.reset(); }) },
        { "token not UTF-8", badToken, with([](Authorization &a) { a.identityToken.reset(); }) },
        { "no token", noToken, with([](Authorization &a) { a.identityToken.reset(); }) },
        { "no e-mail", noEmail, with([](Authorization &a) { a.email.reset(); }) },
        { "no code", noCode, TrelvoError::authorizationFailed(QStringLiteral("siwa_missing_authcode")) },
        { "code not UTF-8", badCode, TrelvoError::authorizationFailed(QStringLiteral("siwa_missing_authcode")) },
        { "another credential", Sheet::OtherCredential {},
            TrelvoError::authorizationFailed(QStringLiteral("siwa_missing_credential")) },
        { "dismissed, any domain", Sheet::Error { QStringLiteral("any.domain"), 1001, QStringLiteral("x") },
            TrelvoError::authorizationCancelled() },
        { "other error", Sheet::Error { QStringLiteral("auth"), 1000, QStringLiteral("The operation failed.") },
            TrelvoError::authorizationFailed(QStringLiteral("The operation failed.")) },
    };
    // SCOPED_TRACE attaches the case name to any failure inside the loop.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answer(c.outcome), c.expected);
    }
}

// Only the first outcome counts. The later credential does not replace the cancel the continuation
// already holds.
TEST(AppleSheetOutcome, ASecondOutcomeResumesNothing)
{
    auto delegate = std::make_shared<SIWADelegate>();
    SIWADelegate::Continuation continuation;
    delegate->await(continuation);
    delegate->didComplete(Sheet::Error { QStringLiteral("d"), 1001, {} });
    delegate->didComplete(credential());
    try {
        (void)runTask(continuation.wait());
        FAIL() << "resumed with the second outcome";
    } catch (const TrelvoError &error) {
        EXPECT_EQ(error, TrelvoError::authorizationCancelled());
    }
}

// Runs each case on a fresh harness, so requests and the stored session do not carry over between
// cases.
TEST(AppleSignIn, SignsInThroughTheSheetAndTheAppleCodeExchange)
{
    const struct {
        const char *name;
        std::optional<bool> isNewUser;
    } cases[] = { { "new user", true }, { "existing user", false }, { "not said", std::nullopt } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ManagerHarness h;
        QJsonObject reply = completeReply();
        reply.insert(QStringLiteral("app_slug"), QStringLiteral("elsewhere"));
        // is_new_user is inserted only when the case sets it, so the "not said" case checks that
        // an absent key gives an absent flag.
        if (c.isNewUser)
            reply.insert(QStringLiteral("is_new_user"), *c.isNewUser);
        h.service.setHandler(applePath, [reply](const auto &) { return appleReply(reply); });
        // The fake sheet answers with this credential as soon as it is shown.
        h.apple.immediate = credential();
        auto &manager = h.make();

        // The install id given here, "caller-3", is the one sent in the exchange body.
        const TrelvoAccount account = runTask(manager.signInWithApple(nullptr, QStringLiteral("caller-3")));
        EXPECT_EQ(account.trelvoAccountId.raw(), QStringLiteral("ta_7"));
        EXPECT_EQ(manager.lastAppleSignInIsNewUser(), c.isNewUser);
        EXPECT_EQ(
            h.published, (QStringList { QStringLiteral("signingIn"), QStringLiteral("signedIn:ada@example.test") }));
        ASSERT_EQ(h.apple.requests().size(), 1);
        // The sheet must be asked for both the full name and the e-mail, in that order.
        EXPECT_EQ(
            h.apple.requests().first().scopes, (QList<Sheet::Scope> { Sheet::Scope::fullName, Sheet::Scope::email }));

        const auto body = QJsonDocument::fromJson(h.service.requestsTo(applePath).first().body).object();
        EXPECT_EQ(body.value(QStringLiteral("authorization_code")).toString(), QStringLiteral("apple-code"));
        EXPECT_EQ(body.value(QStringLiteral("identity_token")).toString(), QStringLiteral("id.token"));
        EXPECT_EQ(body.value(QStringLiteral("install_id")).toString(), QStringLiteral("caller-3"));

        // The stored account must equal the returned one, and the tokens come from the reply.
        const auto stored = h.stored();
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->tas, QStringLiteral("tas_apple"));
        EXPECT_EQ(stored->refreshToken, QStringLiteral("rt_apple"));
        EXPECT_EQ(stored->appSlug, QStringLiteral("quorvane")); // the configuration's, not the reply's
        EXPECT_EQ(stored->account, account);
    }
}

// Each failure must be thrown as the expected error and published once after signingIn. No session
// may be stored, and the new-user flag must stay absent, even when the reply said is_new_user.
TEST(AppleSignIn, FailuresArePublishedOnceThrownAndLeaveTheNewUserFlagAbsent)
{
    const struct {
        const char *name;
        std::function<void(ManagerHarness &)> arrange;
        TrelvoError expected;
    } cases[] = {
        { "sheet dismissed",
            [](ManagerHarness &h) {
                h.apple.immediate = Sheet::Error { QStringLiteral("x"), 1001, {} };
            },
            TrelvoError::authorizationCancelled() },
        { "reply without e-mail",
            [](ManagerHarness &h) {
                h.apple.immediate = credential();
                QJsonObject reply = completeReply();
                // Without an e-mail the reply is refused with "apple_authcode_unavailable", even
                // though it carries is_new_user true.
                reply.remove(QStringLiteral("email"));
                reply.insert(QStringLiteral("is_new_user"), true);
                h.service.setHandler(applePath, [reply](const auto &) { return appleReply(reply); });
            },
            TrelvoError::authorizationFailed(QStringLiteral("apple_authcode_unavailable")) },
        { "keychain write refused",
            [](ManagerHarness &h) {
                h.apple.immediate = credential();
                h.service.setHandler(applePath, [](const auto &) { return appleReply(completeReply()); });
                // Refusing the storage write surfaces as a keychain failure with
                // serviceUnavailable.
                h.storage->failWrites = true;
            },
            TrelvoError::keychainFailure(KeychainStatus::serviceUnavailable) },
        { "no native sheet", [](ManagerHarness &) {},
            TrelvoError::authorizationFailed(QStringLiteral("Sign in with Apple is not available on this system.")) },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ManagerHarness h;
        c.arrange(h);
        // Declared for every case but placed in the environment only for "no native sheet".
        quorvane::platform::UnavailableAppleIdAuthorization linuxSheet;
        auto environment = h.environment();
        if (QLatin1String(c.name) == QLatin1String("no native sheet"))
            environment.appleIdAuthorization = &linuxSheet;
        // The manager is built directly rather than through h.make, so the environment can be
        // changed first. That is why published here begins with signedOut, the state before the
        // attempt.
        TrelvoAccountManager manager(h.config(), environment);
        QStringList published;
        auto subscription = manager.onStateChange([&](const auto &state) { published.append(describe(state)); });
        try {
            (void)runTask(manager.signInWithApple(nullptr));
            FAIL() << "signed in";
        } catch (const TrelvoError &error) {
            EXPECT_EQ(error, c.expected);
        }
        EXPECT_EQ(published,
            (QStringList { QStringLiteral("signedOut"), QStringLiteral("signingIn"),
                QStringLiteral("failed:") + c.expected.description() }));
        EXPECT_FALSE(manager.lastAppleSignInIsNewUser());
        // No bytes were written to storage in any case.
        EXPECT_FALSE(h.storedBytes());
    }
}

TEST(AppleSignIn, TheLinuxSystemHasNoNativeSheet)
{
    ManagerHarness h;
    quorvane::platform::UnavailableAppleIdAuthorization linuxSheet;
    auto environment = h.environment();
    environment.appleIdAuthorization = &linuxSheet;
    TrelvoAccountManager manager(h.config(), environment);
    EXPECT_FALSE(manager.isNativeAppleSignInAvailable());
    // The harness's own environment has the fake sheet, so a manager from h.make reports native
    // sign-in as available.
    EXPECT_TRUE(h.make().isNativeAppleSignInAvailable()); // the fake sheet is there
}

TEST(AppleSignIn, SuccessEndsTheOfflineStateAndTheFlagIsResetWhenTheNextAttemptStarts)
{
    ManagerHarness h;
    // The stored session expired an hour ago. The refresh answers 503, so restore keeps the
    // session but marks the manager offline.
    h.store(h.session(QStringLiteral("tas_old"), QStringLiteral("rt_0"), -std::chrono::hours(1)));
    h.service.setHandler(QStringLiteral("/api/app-sessions/refresh"), [](const auto &) {
        return Reply { 503, "{}", {}, 0 };
    });
    auto &manager = h.make();
    ASSERT_TRUE(runTask(manager.restore(true)));
    ASSERT_TRUE(manager.isOffline());

    QJsonObject reply = completeReply();
    reply.insert(QStringLiteral("is_new_user"), true);
    h.service.setHandler(applePath, [reply](const auto &) { return appleReply(reply); });
    h.apple.immediate = credential();
    (void)runTask(manager.signInWithApple(nullptr));
    // A successful Apple sign-in clears the offline mark.
    EXPECT_FALSE(manager.isOffline());
    EXPECT_EQ(manager.lastAppleSignInIsNewUser(), true);

    // With no immediate outcome, the sheet waits until deliver is called, which leaves time to
    // check the flag mid-attempt.
    h.apple.immediate.reset();
    auto pending = start(manager.signInWithApple(nullptr));
    EXPECT_FALSE(manager.lastAppleSignInIsNewUser()); // reset as the attempt starts
    // Delivering error 1001 ends the waiting attempt as a cancel.
    h.apple.deliver(Sheet::Error { QStringLiteral("x"), 1001, {} });
    ASSERT_TRUE(waitUntil([&] { return pending->done; }));
    EXPECT_EQ(pending->error, TrelvoError::authorizationCancelled());
}

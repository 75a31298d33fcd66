/*
 * Tests TrelvoAccountManager's browser sign-in from end to end. The manager discovers the
 * authority, opens an authorisation request with an S256 code challenge, state and nonce in the
 * browser, and takes the redirect back through resume. It then exchanges the code at the identity
 * service and stores the session. ManagerHarness wires a fake authority, browser, identity
 * service, storage, clock, window raiser and log, and records published states and resume answers.
 * The tests cover the exact request bytes, how each failure is mapped and published, cancellation,
 * the watchdog, replacement by a newer sign-in, a sign-out during the exchange, the offline flag
 * and refusal of redirects that are not this sign-in's.
 */
#include "tests/TrelvoAccount/signin/ManagerHarness.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

using namespace trelvo;
using namespace trelvo::test;
using quorvane::test::runTask;
using quorvane::test::waitUntil;
using Hint = OAuthDriver::ProviderHint;

namespace {

// This is the path on the fake identity service that receives the code exchange.
const QString exchangePath = QStringLiteral("/api/app-sessions/exchange");

// Recomputes the S256 challenge: SHA-256 of the verifier's UTF-8 bytes, base64url-encoded without
// padding. This is compared with what the authorisation request carried.
QString challengeOf(const QString &verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Runs the task to its end and returns the TrelvoError it threw, or nullopt if it succeeded. Any
// other exception type escapes to the test.
std::optional<TrelvoError> failureOf(QCoro::Task<TrelvoAccount> task)
{
    try {
        runTask(std::move(task));
    } catch (const TrelvoError &error) {
        return error;
    }
    return std::nullopt;
}

} // namespace

// Follows one sign-in through the authority, the browser and the identity service, checking each
// request and the stored session.
TEST(BrowserSignIn, FullRoundTripThroughAuthorityBrowserAndIdentityService)
{
    ManagerHarness h;
    TrelvoConfig config = h.config();
    config.appSlug = QStringLiteral("quorvane-dev"); // the stored session takes the reply's slug
    auto &manager = h.make(config);

    const TrelvoAccount account = runTask(manager.signIn(nullptr, Hint::google));
    EXPECT_EQ(account.trelvoAccountId.raw(), QStringLiteral("ta_1"));
    EXPECT_EQ(account.emailPrimary, QStringLiteral("user@example.test"));
    EXPECT_EQ(h.published, (QStringList { QStringLiteral("signingIn"), QStringLiteral("signedIn:user@example.test") }));

    // The authorisation request, as the authority received it.
    ASSERT_EQ(h.authority.authorizations().size(), 1);
    // The query of the one authorisation request, as the fake authority received it.
    const auto query = h.authority.authorizations().first().query;
    const QMap<QString, QString> fixed {
        { QStringLiteral("response_type"), QStringLiteral("code") },
        { QStringLiteral("client_id"), QStringLiteral("quorvane") },
        { QStringLiteral("redirect_uri"), QStringLiteral("quorvane://auth/callback") },
        { QStringLiteral("scope"), QStringLiteral("trelvo.account") },
        { QStringLiteral("code_challenge_method"), QStringLiteral("S256") },
        { QStringLiteral("trelvo_app_slug"), QStringLiteral("quorvane-dev") },
        { QStringLiteral("trelvo_client_version"), QStringLiteral("1.4.0") },
        { QStringLiteral("trelvo_lib_version"), QStringLiteral("9.9.9") },
        { QStringLiteral("provider"), QStringLiteral("google") },
        { QStringLiteral("prompt"), QStringLiteral("select_account") },
    };
    // Each fixed parameter must match. The size check on the next line then allows exactly three
    // random ones on top of these ten.
    for (auto it = fixed.cbegin(); it != fixed.cend(); ++it)
        EXPECT_EQ(query.value(it.key()), it.value()) << it.key().toStdString();
    EXPECT_EQ(query.size(), fixed.size() + 3); // and state, nonce, code_challenge

    // The exchange: exactly these bytes, and the verifier that belongs to the challenge.
    const auto exchanges = h.service.requestsTo(exchangePath);
    ASSERT_EQ(exchanges.size(), 1);
    // The verifier is read back from the exchange body, so the check below ties it to the
    // challenge sent earlier.
    const QString verifier = QJsonDocument::fromJson(exchanges.first().body)["code_verifier"].toString();
    EXPECT_EQ(challengeOf(verifier), query.value(QStringLiteral("code_challenge")));
    // The body is compared byte for byte: compact, keys in alphabetical order, the configured slug
    // "quorvane-dev", and the configured install id because the caller gave none.
    EXPECT_EQ(exchanges.first().body,
        QByteArray(R"({"app_slug":"quorvane-dev","client_version":"1.4.0","code":"code_1","code_verifier":")")
            + verifier.toUtf8() + R"(","install_id":"inst-1","redirect_uri":"quorvane://auth/callback"})");
    // The exchange is sent without any bearer token.
    EXPECT_FALSE(exchanges.first().hasHeader("Authorization"));

    // The stored session.
    const auto stored = h.stored();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->tas, QStringLiteral("tas_0"));
    EXPECT_EQ(stored->refreshToken, QStringLiteral("rt_0"));
    EXPECT_EQ(stored->account, account);
    EXPECT_FALSE(stored->account.providers);
    // The stored slug is "quorvane", not the configured "quorvane-dev" that was sent in the
    // request.
    EXPECT_EQ(stored->appSlug, QStringLiteral("quorvane"));
    // issuedAt is taken from the fake clock at the moment of storing.
    EXPECT_EQ(stored->issuedAt, quorvane::platform::toDateTime(h.time.now()));

    // The redirect reached resume once and was accepted.
    EXPECT_EQ(h.resumeAnswers, QList<bool> { true });
    // Once the sign-in has finished, nothing is pending: a cancel finds nothing, and replaying the
    // same redirect is refused.
    EXPECT_FALSE(manager.cancelSignIn());
    EXPECT_FALSE(manager.resume(h.browser.redirects().first())); // nothing waits any more
}

TEST(BrowserSignIn, ExchangeBodyTakesTheCallersInstallIdOverTheConfiguredOne)
{
    const struct {
        std::optional<QString> callerInstallID;
        QString expected;
    } cases[]
        = { { QStringLiteral("caller-9"), QStringLiteral("caller-9") }, { std::nullopt, QStringLiteral("inst-1") } };
    // Each case uses a fresh harness, so requestsTo(exchangePath).first() is that case's own
    // exchange.
    for (const auto &c : cases) {
        ManagerHarness h;
        auto &manager = h.make();
        (void)runTask(manager.signIn(nullptr, Hint::email, c.callerInstallID));
        const auto body = QJsonDocument::fromJson(h.service.requestsTo(exchangePath).first().body).object();
        EXPECT_EQ(body.value(QStringLiteral("install_id")).toString(), c.expected);
        // QJsonObject lists keys in sorted order, so this checks the exact key set with no extras.
        EXPECT_EQ(body.keys(),
            (QStringList { QStringLiteral("app_slug"), QStringLiteral("client_version"), QStringLiteral("code"),
                QStringLiteral("code_verifier"), QStringLiteral("install_id"), QStringLiteral("redirect_uri") }));
    }
}

// Maps each failure to one error. Exchange 401 gives sessionExpired, 426 gives clientKilled, and
// 500 with {"error":"boom"} gives serverError(500, "boom"). A 200 reply missing the required keys
// gives malformedResponse("TasResponse"). Authority, browser and issuer problems give
// authorizationFailed with their own messages.
TEST(BrowserSignIn, EveryFailureIsPublishedOnceAndThrownAsTheSameErrorLeavingTheStoredSessionAlone)
{
    using Reply = quorvane::test::FakeIdentityService::Reply;
    const struct {
        const char *name;
        std::function<void(ManagerHarness &)> arrange;
        TrelvoError expected;
    } cases[] = {
        { "exchange 401",
            [](ManagerHarness &h) {
                h.service.setHandler(exchangePath, [](const auto &) { return Reply { 401, "{}", {}, 0 }; });
            },
            TrelvoError::sessionExpired() },
        { "exchange 426",
            [](ManagerHarness &h) {
                h.service.setHandler(exchangePath, [](const auto &) { return Reply { 426, "{}", {}, 0 }; });
            },
            TrelvoError::clientKilled() },
        { "exchange 500 with a code",
            [](ManagerHarness &h) {
                h.service.setHandler(exchangePath, [](const auto &) {
                    return Reply { 500, R"({"error":"boom"})", {}, 0 };
                });
            },
            TrelvoError::serverError(500, QStringLiteral("boom")) },
        { "undecodable reply",
            [](ManagerHarness &h) {
                h.service.setHandler(exchangePath, [](const auto &) { return Reply { 200, R"({"ok":true})", {}, 0 }; });
            },
            TrelvoError::malformedResponse(QStringLiteral("TasResponse")) },
        { "keychain write refused", [](ManagerHarness &h) { h.storage->failWrites = true; },
            TrelvoError::keychainFailure(KeychainStatus::serviceUnavailable) },
        { "identity service unreachable", [](ManagerHarness &h) { h.identityURL = ManagerHarness::unreachableUrl(); },
            TrelvoError::networkUnavailable() },
        { "authority refuses", [](ManagerHarness &h) { h.authority.setRedirectError(QStringLiteral("access_denied")); },
            TrelvoError::authorizationFailed(QStringLiteral("The sign-in was refused (access_denied).")) },
        { "browser cannot open", [](ManagerHarness &h) { h.browser.opens = false; },
            TrelvoError::authorizationFailed(QStringLiteral("Unable to open the browser.")) },
        { "another issuer",
            [](ManagerHarness &h) { h.authority.setAdvertisedIssuer(QStringLiteral("https://evil.example")); },
            TrelvoError::authorizationFailed(QStringLiteral("The discovery document belongs to another issuer.")) },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ManagerHarness h;
        // A session valid for another 24 hours is stored first, so the test can show that a failed
        // sign-in leaves it as it was.
        const StoredSession earlier
            = h.session(QStringLiteral("tas_old"), QStringLiteral("rt_old"), std::chrono::hours(24));
        h.store(earlier);
        c.arrange(h);
        auto &manager = h.make();
        const auto error = failureOf(manager.signIn(nullptr, Hint::google));
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, c.expected) << error->description().toStdString();
        // Exactly one failed entry follows signingIn, carrying the same description as the thrown
        // error.
        EXPECT_EQ(h.published,
            (QStringList { QStringLiteral("signingIn"), QStringLiteral("failed:") + c.expected.description() }));
        EXPECT_EQ(h.stored(), earlier);
    }
}

// A reply of only "ok": true fails to decode, and it is logged once at error level with the
// endpoint, the class "decode" and the record name.
TEST(BrowserSignIn, UndecodableExchangeReplyIsLoggedAsADecodeFailure)
{
    ManagerHarness h;
    h.service.setHandler(exchangePath, [](const auto &) {
        return quorvane::test::FakeIdentityService::Reply { 200, R"({"ok":true})", {}, 0 };
    });
    auto &manager = h.make();
    (void)failureOf(manager.signIn(nullptr, std::nullopt));
    EXPECT_EQ(h.logsOf(QStringLiteral("request_decode_failed"), TrelvoLogLevel::error),
        (QList<TrelvoLogFields> {
            { { QStringLiteral("endpoint"), exchangePath }, { QStringLiteral("class"), QStringLiteral("decode") },
                { QStringLiteral("field"), QStringLiteral("TasResponse") } } }));
}

// With follows false, the browser opens the page but does not return the redirect until followLast
// is called.
TEST(BrowserSignIn, CancelledSignInPublishesCancelledAndALateRedirectIsRefused)
{
    ManagerHarness h;
    h.browser.follows = false;
    auto &manager = h.make();
    auto running = start(manager.signIn(nullptr, Hint::apple));
    ASSERT_TRUE(waitUntil([&] { return !h.browser.opened().isEmpty(); }));
    // The first cancel ends the waiting flow; the second finds nothing left to cancel.
    EXPECT_TRUE(manager.cancelSignIn());
    EXPECT_FALSE(manager.cancelSignIn());
    ASSERT_TRUE(waitUntil([&] { return running->done; }));
    EXPECT_EQ(running->error, TrelvoError::authorizationCancelled());
    EXPECT_EQ(h.published,
        (QStringList { QStringLiteral("signingIn"),
            QStringLiteral("failed:") + TrelvoError::authorizationCancelled().description() }));
    // The cancel is logged once, at info level.
    EXPECT_EQ(h.logsOf(QStringLiteral("oauth_authorize_failed"), TrelvoLogLevel::info).size(), 1);

    // The redirect that arrives after the cancel is refused, and no exchange is made.
    h.browser.followLast();
    ASSERT_TRUE(waitUntil([&] { return !h.resumeAnswers.isEmpty(); }));
    EXPECT_EQ(h.resumeAnswers, QList<bool> { false });
    EXPECT_TRUE(h.service.requestsTo(exchangePath).isEmpty());
}

// A browser that cannot open must not leave a flow behind that cancel could find or that would
// block the next sign-in.
TEST(BrowserSignIn, ABrowserThatFailsToOpenLeavesNoStaleSignInBehind)
{
    ManagerHarness h;
    auto &manager = h.make();
    h.browser.opens = false;
    EXPECT_EQ(failureOf(manager.signIn(nullptr, Hint::google)),
        TrelvoError::authorizationFailed(QStringLiteral("Unable to open the browser.")));
    EXPECT_FALSE(manager.cancelSignIn());

    h.browser.opens = true;
    EXPECT_EQ(runTask(manager.signIn(nullptr, Hint::google)).emailPrimary, QStringLiteral("user@example.test"));
}

// The watchdog fires 300 s after its own flow begins.
TEST(BrowserSignIn, WatchdogEndsOnlyItsOwnFlow)
{
    ManagerHarness h;
    auto &manager = h.make();
    h.browser.opens = false;
    EXPECT_TRUE(failureOf(manager.signIn(nullptr, Hint::google))); // no browser: ended at once

    // The first flow ended at t = 0. The second starts at t = 100, so the first flow's 300 s mark
    // falls at t = 300, when the second has run only 200 s.
    h.time.advance(std::chrono::seconds(100));
    h.browser.opens = true;
    h.browser.follows = false;
    auto second = start(manager.signIn(nullptr, Hint::google));
    ASSERT_TRUE(waitUntil([&] { return h.browser.opened().size() == 1; }));

    // 300 s after the first flow began: its watchdog, had it been armed, would fire now.
    h.time.advance(std::chrono::seconds(200));
    // Runs any timer made due by the clock advance before the check below.
    QCoreApplication::processEvents();
    EXPECT_FALSE(second->done);
    EXPECT_EQ(h.published.last(), QStringLiteral("signingIn"));

    // 300 s after the second began: its own watchdog ends it as a cancel.
    h.time.advance(std::chrono::seconds(100));
    ASSERT_TRUE(waitUntil([&] { return second->done; }));
    EXPECT_EQ(second->error, TrelvoError::authorizationCancelled());
    // The redirect that arrives after the watchdog fired is refused like any late redirect.
    h.browser.followLast();
    ASSERT_TRUE(waitUntil([&] { return !h.resumeAnswers.isEmpty(); }));
    EXPECT_EQ(h.resumeAnswers, QList<bool> { false });
}

TEST(BrowserSignIn, CancelDuringDiscoveryEndsTheSignInBeforeTheBrowserOpens)
{
    ManagerHarness h;
    auto &manager = h.make();
    auto running = start(manager.signIn(nullptr, Hint::google));
    // Until the event loop runs, the flow is still waiting for the authority's discovery document,
    // and the cancel lands there.
    ASSERT_FALSE(running->done); // waiting for the discovery document
    EXPECT_TRUE(manager.cancelSignIn());
    ASSERT_TRUE(waitUntil([&] { return running->done; }));
    EXPECT_EQ(running->error, TrelvoError::authorizationCancelled());
    // Neither the browser nor the authority saw a request.
    EXPECT_TRUE(h.browser.opened().isEmpty());
    EXPECT_TRUE(h.authority.authorizations().isEmpty());
    EXPECT_EQ(h.published.last(), QStringLiteral("failed:") + TrelvoError::authorizationCancelled().description());
}

// Starting a second sign-in ends the first as a cancel. That end is thrown to the first caller but
// not published, and the state stays SigningIn.
TEST(BrowserSignIn, ANewerSignInReplacesTheWaitingOneWithoutItsFailureBeingPublished)
{
    ManagerHarness h;
    h.browser.follows = false;
    auto &manager = h.make();
    auto first = start(manager.signIn(nullptr, Hint::google));
    ASSERT_TRUE(waitUntil([&] { return h.browser.opened().size() == 1; }));
    auto second = start(manager.signIn(nullptr, Hint::email));
    ASSERT_TRUE(waitUntil([&] { return first->done && h.browser.opened().size() == 2; }));
    EXPECT_EQ(first->error, TrelvoError::authorizationCancelled());
    EXPECT_TRUE(std::holds_alternative<TrelvoAccountManager::SigningIn>(manager.state()));

    h.browser.followLast();
    ASSERT_TRUE(waitUntil([&] { return second->done; }));
    ASSERT_TRUE(second->value);
    // Two signingIn entries and one signedIn are published, with no failed entry for the replaced
    // flow.
    EXPECT_EQ(h.published,
        (QStringList {
            QStringLiteral("signingIn"), QStringLiteral("signingIn"), QStringLiteral("signedIn:user@example.test") }));
}

TEST(BrowserSignIn, ASignOutWinsOverASignInWhoseExchangeIsInFlight)
{
    ManagerHarness h;
    // Holds the exchange reply, so that heldCount reaching 1 means the request has arrived and is
    // waiting.
    h.service.hold(exchangePath);
    auto &manager = h.make();
    auto signIn = start(manager.signIn(nullptr, Hint::google));
    ASSERT_TRUE(waitUntil([&] { return h.service.heldCount() == 1; }));
    // The sign-out completes while the exchange is held. After release, the sign-in ends as a
    // cancel and nothing is stored.
    runTask(manager.signOut());
    h.service.release();
    ASSERT_TRUE(waitUntil([&] { return signIn->done; }));
    EXPECT_EQ(signIn->error, TrelvoError::authorizationCancelled());
    EXPECT_EQ(h.published, (QStringList { QStringLiteral("signingIn"), QStringLiteral("signedOut") }));
    EXPECT_FALSE(h.storedBytes());
    // The session the exchange created is not left alive at the service.
    ASSERT_TRUE(waitUntil([&] { return h.service.requestsTo(QStringLiteral("/api/sessions/revoke")).size() == 1; }));
    // The revoke carries tas_0, the token returned by the held exchange.
    EXPECT_EQ(
        h.service.requestsTo(QStringLiteral("/api/sessions/revoke")).first().header("Authorization"), "Bearer tas_0");
}

TEST(BrowserSignIn, ASuccessfulBrowserSignInEndsTheOfflineStateAFailedOneKeepsIt)
{
    ManagerHarness h;
    // The stored session expired an hour ago and the refresh answers 503, so restore leaves the
    // manager offline.
    h.store(h.session(QStringLiteral("tas_old"), QStringLiteral("rt_0"), -std::chrono::hours(1)));
    h.service.setHandler(QStringLiteral("/api/app-sessions/refresh"), [](const auto &) {
        return quorvane::test::FakeIdentityService::Reply { 503, "{}", {}, 0 };
    });
    auto &manager = h.make();
    ASSERT_TRUE(runTask(manager.restore(true)));
    ASSERT_TRUE(manager.isOffline());

    h.browser.opens = false;
    // A failed sign-in keeps the offline mark; only the later successful one clears it.
    EXPECT_TRUE(failureOf(manager.signIn(nullptr, Hint::google)));
    EXPECT_TRUE(manager.isOffline());

    h.browser.opens = true;
    (void)runTask(manager.signIn(nullptr, Hint::google));
    EXPECT_FALSE(manager.isOffline());
}

TEST(BrowserSignIn, InWindowSchemeAlsoPresentsInTheBrowserWithoutAWatchdog)
{
    ManagerHarness h;
    TrelvoConfig config = h.config();
    config.preferredScheme = AuthScheme::aswas;
    h.browser.follows = false;
    auto &manager = h.make(config);
    auto running = start(manager.signIn(nullptr, std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return h.browser.opened().size() == 1; }));
    // 600 s is twice the 300 s watchdog, yet the in-window flow is still running.
    h.time.advance(std::chrono::seconds(600));
    QCoreApplication::processEvents();
    EXPECT_FALSE(running->done);
    h.browser.followLast();
    ASSERT_TRUE(waitUntil([&] { return running->done; }));
    EXPECT_TRUE(running->value);
}

TEST(BrowserSignIn, ActivationForTheReturnGoesToTheWindowRaiserWithTheDesktopsToken)
{
    ManagerHarness h;
    auto &manager = h.make();
    // The null window and the desktop's activation token are passed to the raiser unchanged.
    manager.activateForAuthReturn(nullptr, QStringLiteral("token-1"));
    ASSERT_EQ(h.raiser.calls().size(), 1);
    EXPECT_EQ(h.raiser.calls().first().preferred, nullptr);
    EXPECT_EQ(h.raiser.calls().first().activationToken, QStringLiteral("token-1"));
}

TEST(BrowserSignIn, TheRedirectIsOutsideInput)
{
    ManagerHarness h;
    // A valid earlier session is stored, to show that a forged redirect does not touch it.
    const StoredSession earlier
        = h.session(QStringLiteral("tas_old"), QStringLiteral("rt_old"), std::chrono::hours(24));
    h.store(earlier);
    h.browser.follows = false;
    auto &manager = h.make();
    auto running = start(manager.signIn(nullptr, Hint::google));
    ASSERT_TRUE(waitUntil([&] { return h.browser.opened().size() == 1; }));

    // Another address of the app's scheme is not this sign-in's: refused, the sign-in waits on.
    EXPECT_FALSE(manager.resume(QUrl(QStringLiteral("quorvane://signed-in?code=x&state=y"))));
    // Lets any queued work run before confirming that the refused address left the flow waiting.
    QCoreApplication::processEvents();
    EXPECT_FALSE(running->done);

    // A redirect that does not carry this sign-in's state ends it, and nothing is exchanged or stored.
    EXPECT_TRUE(manager.resume(QUrl(QStringLiteral("quorvane://auth/callback?code=stolen&state=forged"))));
    ASSERT_TRUE(waitUntil([&] { return running->done; }));
    const TrelvoError expected
        = TrelvoError::authorizationFailed(QStringLiteral("The sign-in response does not belong to this sign-in."));
    EXPECT_EQ(running->error, expected);
    EXPECT_EQ(h.published.last(), QStringLiteral("failed:") + expected.description());
    EXPECT_TRUE(h.service.requestsTo(exchangePath).isEmpty());
    // The earlier session is still stored exactly as it was.
    EXPECT_EQ(h.stored(), earlier);
}

#include "tests/Quorvane/onboarding/views/OnboardingFixture.h"

#include <QLabel>

using namespace quorvane;
using namespace quorvane::test;
using Phase = trelvo::TrelvoSignInScreen::Phase;

TEST(OnboardingSignIn, FriendlyErrorsCheckCancelFirstThenTheNetwork)
{
    const struct {
        QString description;
        bool own;
        QString expected;
    } cases[] = {
        { QStringLiteral("The user CANCELLED the network request"), true, OnboardingSignIn::cancelledMessage },
        { QStringLiteral("Network down"), true, OnboardingSignIn::networkMessage },
        { QStringLiteral("device is OFFLINE"), false, OnboardingSignIn::networkMessage },
        { QStringLiteral("Server error (500)."), true, QStringLiteral("Server error (500).") },
        { QStringLiteral("std::bad_alloc"), false, OnboardingSignIn::genericMessage },
        { QString(), true, OnboardingSignIn::genericMessage },
    };
    for (const auto &c : cases)
        EXPECT_EQ(OnboardingSignIn::friendlyError(c.description, c.own), c.expected) << c.description.toStdString();
    EXPECT_EQ(OnboardingSignIn::friendlyError(std::make_exception_ptr(std::runtime_error("boom"))),
        OnboardingSignIn::genericMessage);
    EXPECT_EQ(OnboardingSignIn::friendlyError(std::make_exception_ptr(trelvo::TrelvoError::networkUnavailable())),
        OnboardingSignIn::networkMessage);
}

TEST_F(OnboardingFixture, OnlyTheSignInThatCreatedAnAppleAccountLeadsToConsent)
{
    nativeAppleSignsIn(true);
    open(LoginFirstStep::signIn);
    click("appleButton");
    ASSERT_TRUE(settleSignIn());
    ASSERT_EQ(step(), LoginFirstStep::consentConfirm);

    // Signed out from Settings, the user signs in again in the browser, in the same process.
    runTask(account.service->signOutAndWait());
    flow->showStep(LoginFirstStep::signIn);
    ASSERT_EQ(account.bridge->manager().lastAppleSignInIsNewUser(), std::optional<bool>(true));
    click("googleButton");
    ASSERT_TRUE(settleSignIn());
    EXPECT_EQ(step(), LoginFirstStep::recordDemo);
    EXPECT_TRUE(consents.isEmpty());
}

TEST_F(OnboardingFixture, RetryLeavesTheOfflineCardOnceTheNetworkIsBack)
{
    path->update(false);
    AccountHarness::settle();
    open(LoginFirstStep::signIn);
    EXPECT_EQ(phase(), Phase::offline());
    EXPECT_FALSE(shown("appleButton"));

    // Still offline: Retry keeps the card.
    click("retryButton");
    EXPECT_EQ(phase(), Phase::offline());

    // The network is read when the screen draws, not watched: the card stays until Retry.
    path->update(true);
    AccountHarness::settle();
    EXPECT_EQ(phase(), Phase::offline());
    click("retryButton");
    EXPECT_EQ(phase(), Phase::ready());
    EXPECT_TRUE(shown("appleButton"));
}

TEST_F(OnboardingFixture, OfflineWinsOverAnErrorAndRetryClearsIt)
{
    open(LoginFirstStep::signIn);
    model().setErrorMessage(QStringLiteral("Nope."));
    EXPECT_EQ(phase(), Phase::error(QStringLiteral("Nope.")));
    path->update(false);
    AccountHarness::settle();
    // Any change of the model draws the screen again, with the network as it is now.
    model().setWorking(true);
    model().setWorking(false);
    EXPECT_EQ(phase(), Phase::offline());
    path->update(true);
    AccountHarness::settle();
    click("retryButton");
    EXPECT_FALSE(model().errorMessage().has_value());
    EXPECT_EQ(phase(), Phase::ready());
}

TEST_F(OnboardingFixture, CancellingTheBrowserSignInEndsItQuietly)
{
    account.browser.follows = false;
    open(LoginFirstStep::signIn);
    click("emailButton");
    ASSERT_TRUE(waitUntil([&]() { return !account.browser.opened().isEmpty(); }));
    EXPECT_EQ(phase(), Phase::busy());
    ASSERT_TRUE(shown("cancelSignInButton"));
    EXPECT_TRUE(shown("progressRow"));

    // A second tap while the first sign-in waits is ignored.
    flow->signIn().signIn(trelvo::OAuthDriver::ProviderHint::google);
    AccountHarness::settle();
    EXPECT_EQ(account.browser.opened().size(), 1);

    click("cancelSignInButton");
    ASSERT_TRUE(settleSignIn());
    EXPECT_EQ(phase(), Phase::ready());
    EXPECT_EQ(step(), LoginFirstStep::signIn);
    EXPECT_FALSE(account.service->trelvoAccountID().has_value());
    EXPECT_EQ(last(QStringLiteral("auth_failed")).value(QStringLiteral("reason")), QStringLiteral("cancelled"));
    EXPECT_EQ(count(QStringLiteral("sign_in_completed")), 0);
}

TEST_F(OnboardingFixture, ARefusalAtTheProviderStaysOnSignInWithAMessage)
{
    account.authority.setRedirectError(QStringLiteral("access_denied"));
    open(LoginFirstStep::signIn);
    click("googleButton");
    ASSERT_TRUE(settleSignIn());
    EXPECT_EQ(step(), LoginFirstStep::signIn);
    ASSERT_TRUE(model().errorMessage().has_value());
    EXPECT_EQ(phase().kind(), Phase::Kind::error);
    EXPECT_TRUE(shown("errorLabel"));
    EXPECT_TRUE(control("googleButton")->isEnabled());

    // The next tap clears the message.
    account.authority.setRedirectError(std::nullopt);
    click("googleButton");
    EXPECT_FALSE(model().errorMessage().has_value());
    ASSERT_TRUE(settleSignIn());
    EXPECT_EQ(step(), LoginFirstStep::recordDemo);
}

TEST_F(OnboardingFixture, ServerTextsAreShownAsPlainText)
{
    account.identity.setHandler(QStringLiteral("/api/app-sessions/exchange"), [](const auto &) {
        return FakeIdentityService::Reply { 500, R"({"error":"<b>boom</b><img src=x>"})", {}, 0 };
    });
    open(LoginFirstStep::signIn);
    click("emailButton");
    ASSERT_TRUE(settleSignIn());
    auto *label = control<QLabel>("errorLabel");
    EXPECT_TRUE(label->text().contains(QStringLiteral("<b>boom</b><img src=x>"))) << label->text().toStdString();
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

TEST_F(OnboardingFixture, RestoringTheWindowKeepsAWaitingSignInButComingBackToTheStepCancelsIt)
{
    account.browser.follows = false;
    open(LoginFirstStep::signIn);
    click("emailButton");
    ASSERT_TRUE(waitUntil([&]() { return !account.browser.opened().isEmpty(); }));

    // The window system minimises and restores the window while the user is in the browser.
    host->setWindowState(Qt::WindowMinimized);
    QCoreApplication::processEvents();
    host->setWindowState(Qt::WindowNoState);
    AccountHarness::settle();
    EXPECT_TRUE(model().isWorking());
    EXPECT_EQ(count(QStringLiteral("login_screen_shown")), 1);

    // The flow leaves the step and comes back: the waiting sign-in is abandoned and the screen
    // counts as shown again.
    flow->showStep(LoginFirstStep::permissions);
    EXPECT_FALSE(flow->didShowLogin());
    flow->showStep(LoginFirstStep::signIn);
    ASSERT_TRUE(settleSignIn());
    EXPECT_FALSE(model().errorMessage().has_value());
    EXPECT_EQ(count(QStringLiteral("login_screen_shown")), 2);
    EXPECT_EQ(resizes, (QList<LoginFirstStep> { LoginFirstStep::permissions, LoginFirstStep::signIn }));
}

namespace {

const QString exchangePath = QStringLiteral("/api/app-sessions/exchange");
const QString revokePath = QStringLiteral("/api/sessions/revoke");

/// The session token in the keychain, if any.
QString storedTas(AccountHarness &account)
{
    const auto bytes = account.storedSession();
    return bytes ? trelvo::TrelvoJSON::decode<trelvo::StoredSession>(*bytes).tas : QString();
}

QList<QByteArray> revokes(const AccountHarness &account)
{
    QList<QByteArray> bearers;
    for (const auto &request : account.identity.requestsTo(revokePath))
        bearers.append(request.header("Authorization"));
    return bearers;
}

} // namespace

// The user signs in from Settings › Account while the step shows: the flow moves on as after its
// own sign-in, without the step's own sign-in events. An account published before the step was
// shown does not count.
TEST_F(OnboardingFixture, ASignInCompletedElsewhereMovesTheSignInStepOnWithoutItsEvents)
{
    open(LoginFirstStep::signIn);
    const qsizetype before = account.events.size();
    (void)runTask(account.service->signIn(Hint::google));
    ASSERT_TRUE(waitUntil([&]() { return step() != LoginFirstStep::signIn; }));
    EXPECT_EQ(step(), LoginFirstStep::recordDemo);
    EXPECT_FALSE(model().isWorking());
    QStringList sent;
    for (const auto &event : account.events.mid(before))
        sent.append(event.name);
    // The session service's events of the Settings sign-in and the practice step's: none of the
    // sign-in step's own ("sign_in_completed").
    EXPECT_EQ(sent.join(u' ').toStdString(), "auth_started auth_completed onboarding_demo_shown");

    // Shown again, in this window or a new one: the account stands, but it came before.
    flow->showStep(LoginFirstStep::signIn);
    AccountHarness::settle();
    EXPECT_EQ(step(), LoginFirstStep::signIn);
    open(LoginFirstStep::signIn);
    AccountHarness::settle();
    EXPECT_EQ(step(), LoginFirstStep::signIn);
}

// The step's own sign-in has its redirect and waits for its exchange when the user signs in from
// Settings › Account: the newer one wins, the step's ends quietly, and the flow moves on.
TEST_F(OnboardingFixture, TheStepsOwnSignInOvertakenByOneMadeElsewhereEndsQuietlyAndTheFlowMovesOn)
{
    auto issued = std::make_shared<int>(0);
    account.identity.setHandler(exchangePath, [issued](const auto &) {
        const QString n = QString::number(++*issued);
        return FakeIdentityService::Reply { 200,
            FakeIdentityService::tasReplyJson(QStringLiteral("tas_") + n, QStringLiteral("rt_") + n), {}, 0 };
    });
    open(LoginFirstStep::signIn);
    account.identity.hold(exchangePath);
    click("googleButton");
    ASSERT_TRUE(waitUntil([&]() { return account.identity.heldCount() == 1; }));
    account.identity.stopHolding(exchangePath);

    (void)runTask(account.service->signIn(Hint::email));
    AccountHarness::settle();
    EXPECT_EQ(storedTas(account), QStringLiteral("tas_2"));
    EXPECT_EQ(step(), LoginFirstStep::signIn) << "its own sign-in still runs";

    account.identity.release(exchangePath);
    ASSERT_TRUE(settleSignIn());
    ASSERT_TRUE(waitUntil([&]() { return step() == LoginFirstStep::recordDemo; }));
    EXPECT_FALSE(model().errorMessage().has_value());
    EXPECT_EQ(count(QStringLiteral("sign_in_completed")), 0);
    EXPECT_EQ(storedTas(account), QStringLiteral("tas_2"));
    ASSERT_TRUE(waitUntil([&]() { return account.networkIdle(); }));
    EXPECT_EQ(revokes(account), QList<QByteArray> { "Bearer tas_1" });
}

// "Sign out" shows the step at once, while the sign-out's revoke is still out and the state still
// names the account: that is no sign-in. A sign-in from Settings › Account meanwhile is one.
TEST_F(OnboardingFixture, TheAccountASignOutLeavesStandingIsNoSignInButASignInDuringItIs)
{
    account.storeSession(QStringLiteral("tas_old"));
    ASSERT_TRUE(runTask(account.bridge->manager().restore(false)));
    account.identity.hold(revokePath);
    account.service->signOut();
    ASSERT_TRUE(waitUntil([&]() { return account.identity.heldCount() == 1; }));
    open(LoginFirstStep::signIn);
    AccountHarness::settle();
    ASSERT_TRUE(std::holds_alternative<trelvo::TrelvoAccountManager::SignedIn>(account.bridge->manager().state()));
    EXPECT_EQ(step(), LoginFirstStep::signIn);

    (void)runTask(account.service->signIn(Hint::google));
    ASSERT_TRUE(waitUntil([&]() { return step() == LoginFirstStep::recordDemo; }));

    account.identity.release();
    ASSERT_TRUE(waitUntil([&]() { return account.networkIdle(); }));
    EXPECT_EQ(step(), LoginFirstStep::recordDemo);
    EXPECT_EQ(storedTas(account), QStringLiteral("tas_0"));
    EXPECT_EQ(revokes(account), QList<QByteArray> { "Bearer tas_old" });
}

// The consent step after a native Apple sign-in that created the account, against the loopback
// identity and marketing-capture services.
#include "tests/Quorvane/onboarding/OnboardingFixture.h"

#include "Quorvane/onboarding/SIWAConsentConfirmView.h"

#include <QLabel>

using namespace quorvane;
using namespace quorvane::test;

namespace {

class ConsentTest : public OnboardingFixture
{
public:
    // Signs in through the native Apple sheet with an identity reply that marks the account as
    // new. A new account is what routes the flow to the consent step rather than past it.
    void signInAsNewAppleUser()
    {
        nativeAppleSignsIn(true);
        open(LoginFirstStep::signIn);
        click("appleButton");
        ASSERT_TRUE(settleSignIn());
        ASSERT_EQ(step(), LoginFirstStep::consentConfirm);
    }
    // Waits for the consent step to give way to whatever comes next, then settles the harness
    // before the test reads what the services captured.
    void waitForTheNextStep()
    {
        ASSERT_TRUE(waitUntil([&]() { return step() != LoginFirstStep::consentConfirm; }));
        AccountHarness::settle();
    }
};

} // namespace

TEST_F(ConsentTest, TheMarketingBoxStartsByRegionAndItsStateDecidesTheOptIn)
{
    // Each case gives the region, how many times the box is clicked, whether it should start
    // ticked, and the opt-in method the marketing body must carry (none when no opt-in is sent).
    // In the US the box starts ticked: one click unticks it and nothing goes out, while two clicks
    // tick it again by hand and give explicit_checkbox.
    const struct {
        const char *name;
        QLocale locale;
        int boxClicks;
        bool startsTicked;
        std::optional<QByteArray> method;
    } cases[] = {
        { "US, left alone", QLocale(QLocale::English, QLocale::UnitedStates), 0, true, "default_checked" },
        { "US, unticked", QLocale(QLocale::English, QLocale::UnitedStates), 1, true, std::nullopt },
        { "US, unticked and ticked again", QLocale(QLocale::English, QLocale::UnitedStates), 2, true,
            "explicit_checkbox" },
        { "Germany, left alone", QLocale(QLocale::German, QLocale::Germany), 0, false, std::nullopt },
        { "Germany, ticked", QLocale(QLocale::German, QLocale::Germany), 1, false, "explicit_checkbox" },
        { "no region", QLocale::c(), 1, false, "explicit_checkbox" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts signed out with empty captures, so the next Apple sign-in creates an
        // account again and reaches the consent step.
        runTask(account.service->signOutAndWait());
        AccountHarness::settle();
        consents.clear();
        marketingBodies.clear();
        // `services()` reads this field through a lambda, so the region has to be set before the
        // sign-in opens the flow.
        locale = c.locale;
        signInAsNewAppleUser();

        // The consent view may be a child of the current page or the page itself.
        auto *view = flow->page()->findChild<SIWAConsentConfirmView *>();
        if (!view)
            view = qobject_cast<SIWAConsentConfirmView *>(flow->page());
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->marketingChecked(), c.startsTicked);
        for (int i = 0; i < c.boxClicks; ++i)
            click("marketingBox");
        click("continueButton");
        waitForTheNextStep();

        EXPECT_EQ(consents, (QStringList { QStringLiteral("terms"), QStringLiteral("privacy") }));
        // Terms and privacy are recorded whatever the box says; a marketing body goes out only
        // when the box ends ticked.
        ASSERT_EQ(marketingBodies.size(), c.method ? 1 : 0);
        if (c.method) {
            // The surrounding quotes make the check match a whole JSON string value, not part of a
            // longer one.
            EXPECT_TRUE(marketingBodies.first().contains("\"" + *c.method + "\"")) << marketingBodies.first().data();
        }
    }
}

TEST_F(ConsentTest, TwoFastClicksOnContinueRecordTheConsentsOnceAndMoveOnOnce)
{
    signInAsNewAppleUser();
    resizes.clear();
    auto *button = control<QAbstractButton>("continueButton");
    button->click();
    // The second click lands while the first is still being recorded: the button is disabled,
    // and a click that reaches it all the same (queued before it was disabled) counts for nothing.
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(shown("continueProgress"));
    // Re-enabling lets a second click reach the button, as one queued before it was disabled
    // would.
    button->setEnabled(true);
    button->click();
    waitForTheNextStep();
    EXPECT_EQ(consents, (QStringList { QStringLiteral("terms"), QStringLiteral("privacy") }));
    // A single resize, to the practice step, shows the flow moved on exactly once.
    EXPECT_EQ(resizes, QList<LoginFirstStep> { LoginFirstStep::recordDemo });
    // Two requests make one recording: one for terms and one for privacy.
    EXPECT_EQ(account.identity.requestsTo(QStringLiteral("/api/account/consents")).size(), 2);
}

TEST_F(ConsentTest, AnUnreachableIdentityServiceDoesNotHoldTheFlow)
{
    signInAsNewAppleUser();
    // From here on, every consent request fails with 503, yet the flow must still reach the
    // practice step.
    account.identity.setHandler(QStringLiteral("/api/account/consents"), [](const auto &) {
        return FakeIdentityService::Reply { 503, R"({"error":"down"})", {}, 0 };
    });
    click("continueButton");
    waitForTheNextStep();
    EXPECT_EQ(step(), LoginFirstStep::recordDemo);
}

TEST_F(ConsentTest, TheTermsLineLinksToBothPages)
{
    signInAsNewAppleUser();
    auto *terms = control<QLabel>("termsLabel");
    // Emitting the signal directly checks that the label hands its link to the fixture's link
    // opener.
    Q_EMIT terms->linkActivated(QStringLiteral("https://quorvane.example/terms/quorvane"));
    ASSERT_EQ(links.opened().size(), 1);
    EXPECT_EQ(links.opened().first(), QUrl(QStringLiteral("https://quorvane.example/terms/quorvane")));
    EXPECT_TRUE(terms->text().contains(QStringLiteral("https://quorvane.example/privacy/quorvane")));
    // An address that cannot stand in a link gives the plain sentence.
    EXPECT_FALSE(SIWAConsentConfirmView::termsMarkdown(
        QUrl(QStringLiteral("https://x.example/a)b")), QUrl(QStringLiteral("https://x.example/p")))
                     .has_value());
}

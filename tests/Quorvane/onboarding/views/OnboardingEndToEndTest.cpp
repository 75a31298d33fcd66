// The whole onboarding walked by a new user against the loopback services: the sign-in (through the
// fake browser, or the native Apple sheet that creates the account), the consent records on the
// identity and marketing-capture services, the permissions step, and a practice dictation whose
// transcription goes to the loopback product API with the new session and the test marker.
#include "tests/Quorvane/onboarding/views/OnboardingFixture.h"

#include "Quorvane/dictation/TranscriptionAdapter.h"
#include "Quorvane/dictation/TranscriptionService.h"
#include "Quorvane/onboarding/views/RecordOnceDemoView.h"
#include "Quorvane/shell/AccountWiring.h"
#include "platform/fake/FakeBundleInfo.h"
#include "tests/support/FakeProductApi.h"

using namespace quorvane;
using namespace quorvane::test;

namespace {

using Mic = platform::MicrophoneAuthorization::Status;

/// The onboarding fixture with the real transcription client in the pipeline, sending to a
/// loopback product API that accepts the sessions the sign-ins create.
class OnboardingEndToEnd : public OnboardingFixture
{
public:
    OnboardingEndToEnd()
    {
        api.acceptSession(QStringLiteral("tas_0"), QStringLiteral("ta_1"));
        api.acceptSession(QStringLiteral("tas_apple"), QStringLiteral("ta_apple"));
        api.setTranscript(QStringLiteral("first words"));
        transcription = std::make_unique<TranscriptionService>(
            account.network.get(), api.baseUrl(), AccountWiring::authorizationHeaders(*account.service),
            []() { return QStringLiteral("DEVICE-1"); }, bundle);
        adapter = std::make_unique<TranscriptionAdapter>(*transcription);

        orchestrator = makeOrchestrator(adapter.get());
    }

    ~OnboardingEndToEnd() override
    {
        host.reset();
        orchestrator.reset();
    }

    FakeProductApi api;
    platform::FakeBundleInfo bundle;
    std::unique_ptr<TranscriptionService> transcription;
    std::unique_ptr<TranscriptionAdapter> adapter;
};

struct Walk {
    const char *name;
    const char *button;
    bool nativeNewAccount;
    QByteArray token, accountID;
};

class OnboardingWalks : public OnboardingEndToEnd, public ::testing::WithParamInterface<Walk>
{
};

void PrintTo(const Walk &walk, std::ostream *out)
{
    *out << walk.name;
}

} // namespace

TEST_P(OnboardingWalks, ANewUserGoesFromSignInToTheFirstDictation)
{
    const Walk &walk = GetParam();
    if (walk.nativeNewAccount)
        nativeAppleSignsIn(true);
    // The microphone was never asked for; keyboard access is there.
    microphone.setStatus(Mic::notDetermined);
    permissions->refresh();

    // Sign-in.
    open(LoginFirstStep::signIn);
    click(walk.button);
    ASSERT_TRUE(settleSignIn());
    EXPECT_EQ(account.browser.opened().size(), walk.nativeNewAccount ? 0 : 1);
    ASSERT_TRUE(account.storedSession().has_value());

    // Consent, only after the native sheet created the account.
    if (walk.nativeNewAccount) {
        ASSERT_EQ(step(), LoginFirstStep::consentConfirm);
        EXPECT_EQ(resizes.last(), LoginFirstStep::consentConfirm);
        click("continueButton");
        ASSERT_TRUE(waitUntil([&]() { return step() != LoginFirstStep::consentConfirm; }));
        EXPECT_EQ(consents, (QStringList { QStringLiteral("terms"), QStringLiteral("privacy") }));
        const auto recorded = account.identity.requestsTo(QStringLiteral("/api/account/consents"));
        ASSERT_EQ(recorded.size(), 2);
        EXPECT_EQ(recorded.first().header("Authorization"), "Bearer " + walk.token);
        EXPECT_FALSE(recorded.first().header("DPoP").isEmpty());
        // The box starts ticked in the US and was left alone.
        ASSERT_EQ(marketingBodies.size(), 1);
        EXPECT_TRUE(marketingBodies.first().contains("\"default_checked\""));
    } else {
        EXPECT_TRUE(consents.isEmpty());
    }

    // Permissions: the microphone is asked for, then Continue.
    ASSERT_EQ(step(), LoginFirstStep::permissions);
    EXPECT_FALSE(control("continueButton")->isEnabled());
    click("microphoneEnableButton");
    ASSERT_TRUE(waitUntil([&]() { return control("continueButton")->isEnabled(); }));
    EXPECT_EQ(microphone.prompts(), 1);
    click("continueButton");

    // Practice: one dictation with the key, sent as a test with the new session.
    ASSERT_EQ(step(), LoginFirstStep::recordDemo);
    EXPECT_EQ(orchestratorStarts, QList<bool> { true });
    keys.press();
    account.time.advance(std::chrono::milliseconds(800));
    keys.release();
    // The pipeline's next steps are queued on the virtual clock; the request goes over the loopback.
    ASSERT_TRUE(waitUntil([&]() {
        account.time.runDue();
        return shown("successGroup");
    }));
    const auto sent = api.requestsTo(FakeProductApi::transcribePath);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().header("X-Onboarding-Test"), "1");
    EXPECT_EQ(sent.first().header("Authorization"), "Bearer " + walk.token);
    EXPECT_EQ(sent.first().header("X-Trelvo-Account-Id"), walk.accountID);
    EXPECT_EQ(pasteboard.current(), QStringLiteral("first words"));

    // The pause, then the flow ends and the host closes its window.
    EXPECT_EQ(completions, 0);
    account.time.advance(RecordOnceDemoView::defaultSuccessDwell);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(hostCloses, 1);
    EXPECT_TRUE(recordDemoDone());
    EXPECT_FALSE(orchestrator->isOnboardingTestMode());
    EXPECT_EQ(count(QStringLiteral("onboarding_completed")), 1);
}

INSTANTIATE_TEST_SUITE_P(Onboarding, OnboardingWalks,
    ::testing::Values(Walk { "browser", "googleButton", false, "tas_0", "ta_1" },
        Walk { "nativeAppleNewAccount", "appleButton", true, "tas_apple", "ta_apple" }),
    [](const auto &info) { return std::string(info.param.name); });

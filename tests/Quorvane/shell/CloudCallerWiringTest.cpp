// The session as the app hands it to the callers outside the dictation road: the diagnostic
// report's bearer and the product analytics (auth context, identify and the app-events mirror).
#include "Quorvane/diagnostics/Analytics.h"
#include "Quorvane/diagnostics/AnalyticsService.h"
#include "Quorvane/shell/AccountWiring.h"
#include "platform/fake/FakeBundleInfo.h"
#include "platform/fake/RecordingAnalyticsClient.h"
#include "platform/linux/CurlHttpTransport.h"
#include "tests/Quorvane/account/AccountHarness.h"
#include "tests/support/FakeHttpServer.h"

#include <gtest/gtest.h>

using namespace quorvane;
using namespace quorvane::test;

TEST(CloudCallerWiring, DiagnosticReportBearerFollowsTheSession)
{
    AccountHarness h;
    auto &service = h.makeService();
    // The returned callable reads the session each time it is called, so the one object tracks
    // attach, rotation and sign-out below.
    const auto token = AccountWiring::sessionToken(service);
    EXPECT_FALSE(token()) << "no bridge attached";

    h.storeSession();
    h.attach();
    EXPECT_EQ(token(), QStringLiteral("tas_0"));
    h.storeSession(QStringLiteral("tas_7")); // rotated by the library
    EXPECT_EQ(token(), QStringLiteral("tas_7"));

    runTask(service.signOutAndWait());
    EXPECT_FALSE(token());
}

TEST(CloudCallerWiring, AnalyticsMirrorCarriesTheSessionOnlyWhileSignedIn)
{
    FakeHttpServer mirror;
    mirror.reply(QStringLiteral("POST"), QStringLiteral("/api/app-events"), FakeReply::json(200, "{}"));
    platform::InMemoryDefaults defaults;
    platform::FakeTime time;
    platform::FakeBundleInfo bundle;
    platform::RecordingAnalyticsClient client;
    platform::CurlHttpTransport network;
    // Mirror requests go to the local fake server over the real curl transport. The identifier
    // callbacks and the OS description are fixed inputs.
    AnalyticsService analytics(AnalyticsService::Dependencies {
        &defaults,
        &time,
        &bundle,
        &client,
        &network,
        mirror.baseUrl(),
        AnalyticsProject { QStringLiteral("qv_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJ"),
            QUrl(QStringLiteral("https://events.example.com")) },
        { [] { return QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"); }, [] { return false; },
            [] { return true; }, [](const QString &) {} },
        QStringLiteral("Debian GNU/Linux 12 (bookworm)"),
    });
    // Installed as the shared instance so the static Analytics calls reach it. It is cleared at
    // the end because it lives on this test's stack.
    Analytics::setShared(&analytics);
    Analytics::setup();

    AccountHarness h;
    h.storeSession();
    h.makeService({}, false);
    h.attach();
    // Attaching with a stored session identifies once, with the account id.
    EXPECT_EQ(client.identities(), QStringList { QStringLiteral("ta_1") });

    // Waits until at least `count` requests reached the path, then takes the count-th one
    // (1-based); value() yields a default request if the wait timed out.
    const auto mirrored = [&mirror](int count) {
        EXPECT_TRUE(waitUntil([&] { return mirror.requestsTo(QStringLiteral("/api/app-events")).size() >= count; }));
        return mirror.requestsTo(QStringLiteral("/api/app-events")).value(count - 1);
    };
    Analytics::track(QStringLiteral("app_relaunched"));
    const RecordedRequest signedIn = mirrored(1);
    EXPECT_EQ(signedIn.header("Authorization"), QByteArray("Bearer tas_0"));
    EXPECT_EQ(signedIn.header("X-Trelvo-App-Session"), QByteArray("tas_0"));
    EXPECT_EQ(signedIn.header("X-Trelvo-Account-Id"), QByteArray("ta_1"));

    runTask(h.service->signOutAndWait());
    AccountHarness::settle();
    Analytics::track(QStringLiteral("login_screen_shown")); // another event: repeats are throttled
    const RecordedRequest signedOut = mirrored(2);
    // After sign-out none of the three session headers are sent.
    EXPECT_FALSE(signedOut.hasHeader("Authorization"));
    EXPECT_FALSE(signedOut.hasHeader("X-Trelvo-App-Session"));
    EXPECT_FALSE(signedOut.hasHeader("X-Trelvo-Account-Id"));
    Analytics::setShared(nullptr);
}

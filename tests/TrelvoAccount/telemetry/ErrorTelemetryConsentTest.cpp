/*
 * Tests how error-report consent is decided from a shared defaults store, and how the region probe
 * fills that store. An explicit choice wins. Without one, a cached region answer of "EU" turns
 * reports off. With no answer at all, reports stay on. `GeoProbeClient` writes its answer into the
 * same defaults that `ErrorTelemetryConsent` reads, so a probe changes consent without any call on
 * the consent object. The probe tests run against a local fake HTTP server through the curl
 * transport.
 */
#include "TrelvoAccount/telemetry/ErrorTelemetryConsent.h"
#include "TrelvoAccount/telemetry/GeoProbeClient.h"
#include "platform/fake/InMemoryDefaults.h"
#include "platform/linux/CurlHttpTransport.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/RunTask.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace trelvo;
using quorvane::platform::CurlHttpTransport;
using quorvane::platform::InMemoryDefaults;
using quorvane::test::FakeHttpServer;
using quorvane::test::FakeReply;
using quorvane::test::runTask;

using Keys = ErrorTelemetryConsent::Keys;

// Each row is traced through a fresh store: for example, no choice with `isEU` true gives off,
// while no choice and no region gives on.
TEST(ErrorTelemetryConsent, ExplicitChoiceWinsOtherwiseEuRegionTurnsReportsOff)
{
    // An empty optional leaves that key absent from the store rather than storing false.
    struct Case {
        std::optional<bool> choice;
        std::optional<bool> isEU;
        bool enabled;
    } cases[] = {
        { true, true, true },
        { true, {}, true },
        { false, false, false },
        { false, {}, false },
        { {}, true, false },
        { {}, false, true },
        { {}, {}, true },
    };
    for (const auto &c : cases) {
        InMemoryDefaults defaults;
        if (c.choice)
            defaults.setValue(Keys::enabled, *c.choice);
        if (c.isEU)
            defaults.setValue(Keys::resolvedIsEU, *c.isEU);
        ErrorTelemetryConsent consent(defaults);
        // `value_or(-1)` prints -1 for an unset key in the failure message.
        EXPECT_EQ(consent.isEnabled(), c.enabled)
            << "choice " << c.choice.value_or(-1) << " eu " << c.isEU.value_or(-1);
    }
}

TEST(ErrorTelemetryConsent, NoticesAreShownOnce)
{
    InMemoryDefaults defaults;
    ErrorTelemetryConsent consent(defaults);

    EXPECT_TRUE(consent.shouldShowOptOutNote());
    consent.setEnabled(false);
    // The opt-out note depends only on whether it was marked shown, not on the current choice.
    EXPECT_TRUE(consent.shouldShowOptOutNote()); // whatever the consent
    consent.markOptOutNoteShown();
    EXPECT_FALSE(consent.shouldShowOptOutNote());
    // Marking the note persists a flag in the defaults, so a new consent object would also skip
    // it.
    EXPECT_TRUE(defaults.boolValue(Keys::optOutShown));

    InMemoryDefaults eu;
    eu.setValue(Keys::resolvedIsEU, true);
    ErrorTelemetryConsent euConsent(eu);
    EXPECT_TRUE(euConsent.shouldShowEUOptIn());
    euConsent.markEUOptInShown();
    EXPECT_FALSE(euConsent.shouldShowEUOptIn());

    InMemoryDefaults chosen;
    chosen.setValue(Keys::resolvedIsEU, true);
    ErrorTelemetryConsent chosenConsent(chosen);
    chosenConsent.setEnabled(true);
    // Once a choice is made, the EU opt-in notice is no longer offered even in an EU region.
    EXPECT_FALSE(chosenConsent.shouldShowEUOptIn());
    EXPECT_TRUE(chosenConsent.isEnabled());
}

TEST(ErrorTelemetryConsent, SignalsOnlyEffectiveChanges)
{
    InMemoryDefaults defaults;
    ErrorTelemetryConsent consent(defaults);
    // Each emission's first argument is the new effective value, not the raw stored choice.
    QSignalSpy spy(&consent, &ErrorTelemetryConsent::enabledChanged);

    // Defaults are watched directly: writing a key emits only when the effective value flips.
    defaults.setValue(Keys::resolvedIsEU, false); // still on
    consent.markOptOutNoteShown(); // unrelated key
    EXPECT_EQ(spy.count(), 0);

    defaults.setValue(Keys::resolvedIsEU, true); // region answer turns it off
    consent.setEnabled(true); // explicit choice turns it back on
    // Repeating the same choice changes nothing, so three emissions are expected: off, on, off.
    consent.setEnabled(true);
    consent.setEnabled(false);
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(spy.at(0).at(0).toBool(), false);
    EXPECT_EQ(spy.at(1).at(0).toBool(), true);
    EXPECT_EQ(spy.at(2).at(0).toBool(), false);
}

class GeoProbeTest : public ::testing::Test
{
protected:
    // `runTask` drives the probe's task to completion and returns its success flag.
    bool probe() { return runTask(GeoProbeClient(m_defaults).probe(&m_network, m_server.baseUrl())); }

    InMemoryDefaults m_defaults;
    FakeHttpServer m_server;
    // Declared after `m_server` so it is destroyed first.
    CurlHttpTransport m_network; // closes its connections before the server stops
};

TEST_F(GeoProbeTest, StoresTheRegionWhateverTheStatus)
{
    ErrorTelemetryConsent consent(m_defaults);
    // Unknown fields such as "x" are ignored.
    m_server.reply(QStringLiteral("GET"), QStringLiteral("/api/geo"), FakeReply::json(200, R"({"eu": true, "x": 1})"));
    EXPECT_TRUE(probe());
    EXPECT_EQ(GeoProbeClient::cachedIsEU(m_defaults), std::optional<bool>(true));
    EXPECT_FALSE(consent.isEnabled());
    EXPECT_TRUE(consent.shouldShowEUOptIn());

    m_server.reply(QStringLiteral("GET"), QStringLiteral("/api/geo"), FakeReply::json(500, R"({"eu": false})"));
    // An error status still stores a well-formed region, yet the probe reports failure.
    EXPECT_FALSE(probe());
    EXPECT_EQ(GeoProbeClient::cachedIsEU(m_defaults), std::optional<bool>(false));
    EXPECT_TRUE(consent.isEnabled());

    const auto requests = m_server.requestsTo(QStringLiteral("/api/geo"));
    ASSERT_EQ(requests.size(), 2);
    // The probe is sent unauthenticated.
    EXPECT_FALSE(requests.first().hasHeader("Authorization"));
}

TEST_F(GeoProbeTest, FailuresReturnFalseAndKeepTheCachedRegion)
{
    // A known cached answer lets each failing reply be checked to leave it unchanged.
    m_defaults.setValue(GeoProbeClient::userDefaultsKey, true);
    // Malformed JSON, a non-bool `eu`, a missing `eu`, a top-level array and a dropped connection
    // must each fail.
    const FakeReply replies[] = {
        FakeReply::json(200, "not json"),
        FakeReply::json(200, R"({"eu": 1})"),
        FakeReply::json(200, R"({"region": "eu"})"),
        FakeReply::json(200, R"([true])"),
        [] {
            FakeReply r;
            r.dropConnection = true;
            return r;
        }(),
    };
    for (const auto &reply : replies) {
        m_server.reply(QStringLiteral("GET"), QStringLiteral("/api/geo"), reply);
        EXPECT_FALSE(probe()) << reply.body.toStdString();
        EXPECT_EQ(GeoProbeClient::cachedIsEU(m_defaults), std::optional<bool>(true)) << reply.body.toStdString();
    }
}

TEST_F(GeoProbeTest, UnreachableServiceLeavesReportsOnAtFirstLaunch)
{
    ErrorTelemetryConsent consent(m_defaults);
    // Port 1 on loopback refuses the connection.
    EXPECT_FALSE(runTask(GeoProbeClient(m_defaults).probe(&m_network, QUrl(QStringLiteral("http://127.0.0.1:1")))));
    // A refused connection stores nothing.
    EXPECT_FALSE(GeoProbeClient::cachedIsEU(m_defaults).has_value());
    EXPECT_TRUE(consent.isEnabled());
}

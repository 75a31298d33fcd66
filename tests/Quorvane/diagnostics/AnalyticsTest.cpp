/*
 * Exercises AnalyticsService and the static Analytics front end against fakes: an in-memory
 * defaults store, a fake clock, fake bundle info, a recording analytics client, a counting
 * transport and a local HTTP server that answers the mirror endpoint. Each test drives the service
 * through track, identify, configureAuthContext, setOptedOut, setup or emitAppFirstOpenedIfNeeded.
 * It then checks what the client captured and what JSON and headers the mirror POSTed. The fixture
 * owns every fake and hands the service raw pointers to them. The threaded tests check that
 * removing the shared service waits for a call still inside it, and that concurrent events see one
 * consistent account context.
 */
#include "Quorvane/diagnostics/Analytics.h"
#include "Quorvane/diagnostics/AnalyticsService.h"
#include "Quorvane/diagnostics/DeviceID.h"
#include "platform/fake/FakeBundleInfo.h"
#include "platform/fake/FakeTime.h"
#include "platform/fake/InMemoryDefaults.h"
#include "platform/fake/RecordingAnalyticsClient.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/HeldCall.h"
#include "tests/support/RecordingHttpTransport.h"
#include "tests/support/RunTask.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSize>
#include <QUrl>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

using namespace quorvane;
using platform::RecordingAnalyticsClient;
using test::FakeHttpServer;
using test::FakeReply;
using test::waitUntil;

namespace {

// The mirror endpoint: the fixture constructor makes the server answer POSTs here with 200 and an
// empty JSON object, and tests read the recorded requests for this path.
const QString appEventsPath = QStringLiteral("/api/app-events");
// A key that AnalyticsProject counts as configured (see the last test), so the service sets up and
// captures through the recording client.
const QString realKey = QStringLiteral("qv_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJ");
// A key that isConfigured rejects, so the client is left alone while the mirror still posts.
const QString placeholderKey = QStringLiteral("REPLACE_WITH_ANALYTICS_PROJECT_KEY");

// Counts the requests handed to the network, so a test can tell "nothing was sent" at once
// instead of waiting for a request that never comes.
class CountingNetwork : public test::RecordingHttpTransport
{
public:
    CountingNetwork()
    {
        // Counts every request the service hands to the transport; nothing resets the counter
        // except the tests, which set it to 0 before each count they check.
        onSend = [this](const platform::HttpRequest &) { ++created; };
    }
    int created = 0;
};

// The keychain's install identifier and first-open flag.
struct FakeInstallMetrics {
    // Empty means nothing is stored yet; the first read then stores a fixed identifier unless a
    // seed filled the slot first.
    QString storedID;
    bool firstOpenFired = false;
    // Whether marking first open manages to store the flag; when false the flag stays unset and
    // the mark function reports failure.
    bool markSucceeds = true;
    // Counts calls to the install-identifier function, so a test can prove the service reads it
    // only once per process.
    int installIDReads = 0;
    int markCalls = 0;
    // Every device identifier passed to the seed function, in call order, including ones that did
    // not replace a stored identifier.
    QStringList seeds;

    // Returns the four functions in the order of the InstallMetrics aggregate: read the install
    // identifier, ask whether first open is still due (true while the flag is unset), mark first
    // open, and seed. They capture this, so the struct must outlive every service built from them.
    AnalyticsService::InstallMetrics functions()
    {
        return {
            [this] {
                // Counted before the empty check, so every read counts, whether or not it creates
                // the identifier.
                ++installIDReads;
                if (storedID.isEmpty())
                    storedID = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
                return storedID;
            },
            [this] { return !firstOpenFired; },
            [this] {
                ++markCalls;
                // Once the flag is set, marking again reports success and changes nothing.
                if (firstOpenFired)
                    return true;
                // The flag is stored only when marking succeeds, and the result tells the caller
                // whether it did.
                firstOpenFired = markSucceeds;
                return markSucceeds;
            },
            [this](const QString &deviceID) {
                seeds.append(deviceID);
                // A seed fills only an empty slot and never replaces an identifier already stored.
                if (storedID.isEmpty())
                    storedID = deviceID;
            },
        };
    }
};

class AnalyticsTest : public ::testing::Test
{
protected:
    // Registers the server reply before any tracking, stores bundle versions 1.4.2 and build 142
    // that the baseline expectations use, and stores DEVICE-1 under the device-identifier key so
    // the service uses it as device and anonymous distinct identifier.
    AnalyticsTest()
    {
        server.reply(QStringLiteral("POST"), appEventsPath, FakeReply::json(200, "{}"));
        bundle.set(QString::fromLatin1(platform::BundleKeys::ShortVersion), QStringLiteral("1.4.2"));
        bundle.set(QString::fromLatin1(platform::BundleKeys::BuildVersion), QStringLiteral("142"));
        defaults.setValue(DeviceID::defaultsKey, QStringLiteral("DEVICE-1"));
        makeService(realKey);
    }
    // Clears the shared pointer so no later test reaches a service that this fixture has
    // destroyed.
    ~AnalyticsTest() override { Analytics::setShared(nullptr); }

    // Replaces the service; the previous one is destroyed on reassignment, dropping any throttle
    // or cached state. The last argument is the OS version text that the baseline reports as
    // "$os_version"; the server base URL is where mirror requests go.
    void makeService(const QString &key)
    {
        service = std::make_unique<AnalyticsService>(AnalyticsService::Dependencies {
            &defaults,
            &time,
            &bundle,
            &client,
            &network,
            server.baseUrl(),
            AnalyticsProject { key, QUrl(QStringLiteral("https://events.example.com")) },
            install.functions(),
            QStringLiteral("Debian GNU/Linux 12 (bookworm)"),
        });
    }

    /// The properties of the last capture of `event`; fails the test when there is none.
    QVariantMap captured(const QString &event)
    {
        // EXPECT rather than ASSERT keeps the test running with an empty map, so the following
        // checks still report what differs.
        const auto capture = client.lastCapture(event);
        EXPECT_TRUE(capture.has_value()) << "no capture of " << event.toStdString();
        return capture ? capture->properties : QVariantMap {};
    }

    /// Runs the queued sends and returns how many requests reached the network.
    int requestsSent()
    {
        // Runs the event loop once so queued sends reach the transport before the counter is read.
        QCoreApplication::processEvents();
        return network.created;
    }

    /// Waits for `count` mirror requests and returns them.
    QList<test::RecordedRequest> mirrorRequests(int count)
    {
        // Waits until at least `count` requests arrived but returns all of them, so callers assert
        // the exact size to catch extra requests.
        EXPECT_TRUE(waitUntil([&] { return server.requestsTo(appEventsPath).size() >= count; }));
        return server.requestsTo(appEventsPath);
    }

    static QJsonObject bodyOf(const test::RecordedRequest &request)
    {
        // An unparsable body gives a null document whose object is empty, so a bad body fails as
        // missing fields.
        return QJsonDocument::fromJson(request.body).object();
    }

    FakeHttpServer server;
    CountingNetwork network;
    platform::InMemoryDefaults defaults;
    platform::FakeTime time;
    platform::FakeBundleInfo bundle;
    RecordingAnalyticsClient client;
    FakeInstallMetrics install;
    // Declared last so it is destroyed first, before the fakes it points to.
    std::unique_ptr<AnalyticsService> service;
};

} // namespace

TEST_F(AnalyticsTest, EventNamesArePrefixedOnceAndOnlyTheMirroredOnesArePosted)
{
    const struct {
        QString tracked;
        QString capturedAs; // empty: nothing captured
        QString eventName;
        QString legacyName; // empty: no "legacy_event_name"
        QString mirroredAs; // empty: not mirrored
    } cases[] = {
        { QStringLiteral(" \t\n "), {}, {}, {}, {} },
        { QStringLiteral("  dictation_started\n"), QStringLiteral("quorvane_dictation_started"),
            QStringLiteral("dictation_started"), {}, {} },
        { QStringLiteral("quorvane_settings_viewed"), QStringLiteral("quorvane_settings_viewed"),
            QStringLiteral("settings_viewed"), QStringLiteral("quorvane_settings_viewed"),
            QStringLiteral("settings_viewed") },
        { QStringLiteral("app_relaunched"), QStringLiteral("quorvane_app_relaunched"), QStringLiteral("app_relaunched"),
            {}, QStringLiteral("app_relaunched") },
        { QStringLiteral("$screen"), QStringLiteral("$screen"), QStringLiteral("$screen"), {}, {} },
        // "$" names are never mirrored, even one that names a mirrored event.
        { QStringLiteral("$app_relaunched"), QStringLiteral("$app_relaunched"), QStringLiteral("$app_relaunched"), {},
            {} },
    };
    // Each case gets a fresh service and cleared recorders, so no throttle mark or capture from an
    // earlier case leaks in. For example "  dictation_started\n" is trimmed, captured as
    // "quorvane_dictation_started" with event_name "dictation_started", and not mirrored;
    // "quorvane_settings_viewed" keeps its single prefix, and its event_name loses it.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tracked.toStdString());
        makeService(realKey);
        client.clear();
        server.clearRequests();
        network.created = 0;

        service->track(c.tracked);

        const auto captures = client.captures();
        if (c.capturedAs.isEmpty()) {
            EXPECT_TRUE(captures.isEmpty());
        } else {
            ASSERT_EQ(captures.size(), 1);
            EXPECT_EQ(captures.first().event, c.capturedAs);
            const QVariantMap properties = captures.first().properties;
            EXPECT_EQ(properties.value(QStringLiteral("event_name")).toString(), c.eventName);
            EXPECT_EQ(properties.value(QStringLiteral("legacy_event_name")).toString(), c.legacyName);
            // value() returns an empty string for a missing key, so this also checks that
            // "legacy_event_name" is absent, not merely empty.
            EXPECT_EQ(properties.contains(QStringLiteral("legacy_event_name")), !c.legacyName.isEmpty());
        }
        if (c.mirroredAs.isEmpty()) {
            EXPECT_EQ(requestsSent(), 0);
        } else {
            const auto requests = mirrorRequests(1);
            ASSERT_EQ(requests.size(), 1);
            // The mirror uses the unprefixed name in both "event" and "event_name".
            EXPECT_EQ(bodyOf(requests.first()).value(QStringLiteral("event")).toString(), c.mirroredAs);
            EXPECT_EQ(bodyOf(requests.first()).value(QStringLiteral("event_name")).toString(), c.mirroredAs);
        }
    }
}

TEST_F(AnalyticsTest, BaselinePropertiesDescribeTheAppTheInstallAndTheSignedOutState)
{
    // Tracked before any auth context, so the baseline shows the anonymous state with DEVICE-1 as
    // distinct identifier.
    service->track(QStringLiteral("chain_cleared"));
    const QVariantMap expected {
        { "app", "quorvane" },
        { "app_slug", "quorvane" },
        { "platform", "mac" },
        { "version", "1.4.2" },
        { "app_version", "1.4.2" },
        { "build", "142" },
        { "install_channel", AnalyticsService::installChannel },
        // The seed stores the device identifier as the install identifier of a fresh install.
        { "install_id", "DEVICE-1" },
        { "channel", "stable" },
        { "delivery_channel", AnalyticsService::installChannel },
        { "distinct_id", "DEVICE-1" },
        { "device_id", "DEVICE-1" },
        { "auth_state", "anonymous" },
        { "event_name", "chain_cleared" },
        { "$os", "macOS" },
        { "$os_version", "Debian GNU/Linux 12 (bookworm)" },
        { "$app_version", "1.4.2" },
        { "$app_build", "142" },
        { "$lib", "quorvane-mac" },
        { "$lib_version", "1.4.2" },
    };
    // The whole map is compared, so any extra or missing baseline property fails the test.
    EXPECT_EQ(captured(QStringLiteral("quorvane_chain_cleared")), expected);
}

TEST_F(AnalyticsTest, MissingBundleVersionsReadZero)
{
    // Replaces the bundle the service already points to; "0" in every version field shows the
    // versions are read at track time rather than cached when the service was built.
    bundle = platform::FakeBundleInfo();
    service->track(QStringLiteral("chain_cleared"));
    const QVariantMap properties = captured(QStringLiteral("quorvane_chain_cleared"));
    for (const char *key : { "version", "app_version", "build", "$app_version", "$app_build", "$lib_version" })
        EXPECT_EQ(properties.value(QString::fromLatin1(key)).toString(), QStringLiteral("0")) << key;
}

TEST_F(AnalyticsTest, MirrorCarriesTheEventTheAppAndTheCallersProperties)
{
    // The caller's "platform" collides with a baseline property of the same name.
    service->track(QStringLiteral("app_updated"), { { "prior_version", "1.4.1" }, { "platform", "linux" } });

    // A caller's property replaces the baseline value of the same name...
    EXPECT_EQ(
        captured(QStringLiteral("quorvane_app_updated")).value(QStringLiteral("platform")), QStringLiteral("linux"));

    const auto requests = mirrorRequests(1);
    ASSERT_EQ(requests.size(), 1);
    const auto &request = requests.first();
    EXPECT_EQ(request.method, QStringLiteral("POST"));
    const QJsonObject body = bodyOf(request);
    const QJsonObject expectedTop {
        { "event", "app_updated" },
        { "event_name", "app_updated" },
        { "distinct_id", "DEVICE-1" },
        { "device_id", "DEVICE-1" },
        { "install_id", "DEVICE-1" },
        { "app_slug", "quorvane" },
        { "platform", "mac" }, // ...but not the mirror's own top-level field
        { "version", "1.4.2" },
        { "app_version", "1.4.2" },
        { "build", "142" },
        { "install_channel", AnalyticsService::installChannel },
        { "delivery_channel", AnalyticsService::installChannel },
        { "channel", "stable" },
    };
    // Compared without "properties", so any extra top-level field in the mirror body fails the
    // test.
    QJsonObject top = body;
    top.remove(QStringLiteral("properties"));
    EXPECT_EQ(top, expectedTop);
    const QJsonObject properties = body.value(QStringLiteral("properties")).toObject();
    EXPECT_EQ(properties.value(QStringLiteral("platform")).toString(), QStringLiteral("linux"));
    EXPECT_EQ(properties.value(QStringLiteral("prior_version")).toString(), QStringLiteral("1.4.1"));
    EXPECT_EQ(properties.value(QStringLiteral("$lib")).toString(), QStringLiteral("quorvane-mac"));

    const QList<std::pair<QByteArray, QByteArray>> headers {
        { "Content-Type", "application/json" },
        { "Accept", "application/json" },
        { "X-Trelvo-App-Slug", "quorvane" },
        { "X-Trelvo-Platform", "mac" },
        { "X-Trelvo-App-Version", "1.4.2" },
        { "X-Trelvo-Install-Channel", AnalyticsService::installChannel.toUtf8() },
    };
    for (const auto &[name, value] : headers)
        EXPECT_EQ(request.header(name), value) << name.toStdString();
    // Signed out, the mirror sends no account or session header.
    for (const QByteArray name : { "X-Trelvo-Account-Id", "Authorization", "X-Trelvo-App-Session" })
        EXPECT_FALSE(request.hasHeader(name)) << name.toStdString();
}

TEST_F(AnalyticsTest, SignedInContextNamesTheAccountUntilItIsCleared)
{
    // The padding shows both values are trimmed before use.
    service->configureAuthContext(QStringLiteral(" ta_abc "), QStringLiteral("tas_secret\n"));
    service->track(QStringLiteral("settings_viewed"));

    QVariantMap properties = captured(QStringLiteral("quorvane_settings_viewed"));
    EXPECT_EQ(properties.value(QStringLiteral("distinct_id")), QStringLiteral("ta_abc"));
    EXPECT_EQ(properties.value(QStringLiteral("auth_state")), QStringLiteral("authenticated"));
    EXPECT_EQ(properties.value(QStringLiteral("trelvo_account_id")), QStringLiteral("ta_abc"));
    // The device identifier stays the install's own even while an account is signed in.
    EXPECT_EQ(properties.value(QStringLiteral("device_id")), QStringLiteral("DEVICE-1"));

    auto requests = mirrorRequests(1);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(bodyOf(requests.first()).value(QStringLiteral("trelvo_account_id")).toString(), QStringLiteral("ta_abc"));
    EXPECT_EQ(bodyOf(requests.first()).value(QStringLiteral("distinct_id")).toString(), QStringLiteral("ta_abc"));
    EXPECT_EQ(requests.first().header("X-Trelvo-Account-Id"), "ta_abc");
    // The session token travels both as a bearer token and as a separate session header.
    EXPECT_EQ(requests.first().header("Authorization"), "Bearer tas_secret");
    EXPECT_EQ(requests.first().header("X-Trelvo-App-Session"), "tas_secret");

    // Values without their prefixes clear the context, as a sign-out does.
    const struct {
        std::optional<QString> account;
        std::optional<QString> token;
    } clearing[] = { { std::nullopt, std::nullopt }, { QStringLiteral("acct_1"), QStringLiteral("session") } };
    for (const auto &c : clearing) {
        // Each iteration signs in first, so the clearing call is always measured from a signed-in
        // state.
        service->configureAuthContext(QStringLiteral("ta_abc"), QStringLiteral("tas_secret"));
        service->configureAuthContext(c.account, c.token);
        // Cleared before tracking so the request awaited next is the new one.
        server.clearRequests();
        // The same event was already tracked; with the 60 s window shown in the opt-out test, 61 s
        // lets it through again.
        time.advance(std::chrono::seconds(61)); // past the coalescing window
        service->track(QStringLiteral("settings_viewed"));

        properties = captured(QStringLiteral("quorvane_settings_viewed"));
        EXPECT_EQ(properties.value(QStringLiteral("distinct_id")), QStringLiteral("DEVICE-1"));
        EXPECT_EQ(properties.value(QStringLiteral("auth_state")), QStringLiteral("anonymous"));
        EXPECT_FALSE(properties.contains(QStringLiteral("trelvo_account_id")));
        requests = mirrorRequests(1);
        ASSERT_EQ(requests.size(), 1);
        EXPECT_FALSE(bodyOf(requests.first()).contains(QStringLiteral("trelvo_account_id")));
        for (const QByteArray name : { "X-Trelvo-Account-Id", "Authorization", "X-Trelvo-App-Session" })
            EXPECT_FALSE(requests.first().hasHeader(name)) << name.toStdString();
    }
}

TEST_F(AnalyticsTest, SessionTokenIsNotSentOverPlainHttpToARemoteHost)
{
    // A separate transport that keeps every request, since this service posts to an unreachable
    // host instead of the fake server.
    test::RecordingHttpTransport capturing;
    service = std::make_unique<AnalyticsService>(AnalyticsService::Dependencies { &defaults, &time, &bundle, &client,
        &capturing, QUrl(QStringLiteral("http://id.invalid")),
        AnalyticsProject { realKey, QUrl(QStringLiteral("https://events.example.com")) }, install.functions(), {} });
    service->configureAuthContext(QStringLiteral("ta_abc"), QStringLiteral("tas_secret"));
    service->track(QStringLiteral("app_relaunched"));
    QCoreApplication::processEvents();

    ASSERT_EQ(capturing.sent.size(), 1);
    const platform::HttpRequest &request = capturing.sent.first();
    // The mirror URL is the configured base plus the app-events path.
    EXPECT_EQ(request.url, QUrl(QStringLiteral("http://id.invalid/api/app-events")));
    // The account identifier still goes over plain HTTP; only the session token headers are
    // withheld.
    EXPECT_EQ(request.header("X-Trelvo-Account-Id"), "ta_abc");
    EXPECT_FALSE(request.hasHeader("Authorization"));
    EXPECT_FALSE(request.hasHeader("X-Trelvo-App-Session"));
}

TEST_F(AnalyticsTest, PlaceholderKeyLeavesTheClientAloneButStillMirrors)
{
    makeService(placeholderKey);
    // None of these calls reach the client with the placeholder key, but identify still sets the
    // account the mirror reports.
    service->setup();
    service->identify(QStringLiteral("ta_abc"));
    service->setOptedOut(true);
    service->setOptedOut(false);
    service->track(QStringLiteral("onboarding_started"));
    service->track(QStringLiteral("dictation_started"));

    EXPECT_TRUE(client.setups().isEmpty());
    EXPECT_TRUE(client.captures().isEmpty());
    EXPECT_TRUE(client.identities().isEmpty());
    EXPECT_EQ(client.resets(), 0);
    // Only "onboarding_started" is mirrored; "dictation_started" is not, as the first test shows.
    EXPECT_EQ(requestsSent(), 1);
    const auto requests = mirrorRequests(1);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(bodyOf(requests.first()).value(QStringLiteral("event")).toString(), QStringLiteral("onboarding_started"));
    // identify still took the account for the distinct identifier.
    EXPECT_EQ(bodyOf(requests.first()).value(QStringLiteral("distinct_id")).toString(), QStringLiteral("ta_abc"));
}

TEST_F(AnalyticsTest, SetupStartsTheClientUnlessOptedOut)
{
    service->setup();
    ASSERT_EQ(client.setups().size(), 1);
    EXPECT_EQ(client.setups().first().projectKey, realKey);
    EXPECT_EQ(client.setups().first().host, QUrl(QStringLiteral("https://events.example.com")));
    // The client is asked to capture application lifecycle events itself.
    EXPECT_TRUE(client.setups().first().captureApplicationLifecycleEvents);

    client.clear();
    // setup reads the opt-out flag from defaults, so writing it there directly is enough to stop
    // it.
    defaults.setValue(AnalyticsService::optOutKey, true);
    service->setup();
    EXPECT_TRUE(client.setups().isEmpty());
}

TEST_F(AnalyticsTest, OptingOutSilencesEverythingWithoutSpendingTheThrottle)
{
    service->setOptedOut(true);
    EXPECT_TRUE(defaults.boolValue(AnalyticsService::optOutKey));
    // Opting out resets the client once.
    EXPECT_EQ(client.resets(), 1);
    EXPECT_TRUE(service->isOptedOut());

    service->track(QStringLiteral("dictation_completed"));
    service->track(QStringLiteral("app_relaunched"));
    service->identify(QStringLiteral("ta_abc"));
    EXPECT_TRUE(client.captures().isEmpty());
    EXPECT_TRUE(client.identities().isEmpty());
    EXPECT_EQ(requestsSent(), 0);

    // Opting in sets the client up again; the events refused while opted out left no mark on the
    // throttle, so the first "dictation_completed" goes out and a second one within 60 s does not.
    service->setOptedOut(false);
    // Reading with a default of true passes only if false was actually stored, not if the key was
    // removed.
    EXPECT_FALSE(defaults.boolValue(AnalyticsService::optOutKey, true));
    // The only setup recorded is the one from opting back in; the earlier opt-out did not set the
    // client up.
    EXPECT_EQ(client.setups().size(), 1);
    service->track(QStringLiteral("dictation_completed"));
    // Trace: captured at 0 s, refused at 59 s, captured again at 60 s, so a gap of exactly 60 s is
    // enough.
    time.advance(std::chrono::seconds(59));
    service->track(QStringLiteral("dictation_completed"));
    EXPECT_EQ(client.captures().size(), 1);
    time.advance(std::chrono::seconds(1));
    service->track(QStringLiteral("dictation_completed"));
    EXPECT_EQ(client.captures().size(), 2);
}

TEST_F(AnalyticsTest, ThrottledMirroredEventIsNeitherCapturedNorPosted)
{
    service->track(QStringLiteral("app_relaunched"));
    EXPECT_EQ(mirrorRequests(1).size(), 1);
    // Reset after the first send so the next count sees only what the throttled call sends.
    network.created = 0;
    service->track(QStringLiteral("app_relaunched"));
    // The throttled second call adds no capture, and requestsSent below shows it posts nothing
    // either.
    EXPECT_EQ(client.captures().size(), 1);
    EXPECT_EQ(requestsSent(), 0);
}

TEST_F(AnalyticsTest, PropertyValuesAreMadeJsonSafe)
{
    // 11:30:12.345 at UTC+2 is 09:30:12.345 in UTC, which is the text expected below with
    // milliseconds and a Z suffix.
    const QDateTime date(QDate(2024, 5, 1), QTime(11, 30, 12, 345), Qt::OffsetFromUTC, 2 * 3600);
    // The space must come back percent-encoded as %20 in the URL text.
    const QUrl url(QStringLiteral("https://example.com/a b?q=1"));
    service->track(QStringLiteral("chain_text_copied"),
        {
            { "text", "hello" },
            { "flag", true },
            { "small", QVariant::fromValue<qint8>(-3) },
            { "int", 42 },
            { "unsigned", QVariant::fromValue<quint16>(7) },
            { "big", QVariant::fromValue<quint64>(18'000'000'000'000'000'000ULL) },
            { "double", 0.25 },
            { "float", QVariant::fromValue<float>(1.5f) },
            { "date", date },
            { "url", url },
            { "nested", QVariantMap { { "when", date }, { "list", QVariantList { url, 1.5f, false } } } },
            { "hash", QVariantHash { { "n", QVariant::fromValue<short>(2) } } },
            { "strings", QStringList { "a", "b" } },
            { "size", QSize(3, 4) },
        });

    const QVariantMap properties = captured(QStringLiteral("quorvane_chain_text_copied"));
    const QString dateText = QStringLiteral("2024-05-01T09:30:12.345Z");
    const QString urlText = QStringLiteral("https://example.com/a%20b?q=1");
    const struct {
        const char *key;
        QVariant expected;
    } cases[] = {
        { "text", QStringLiteral("hello") },
        { "flag", true },
        { "small", QVariant::fromValue<qint64>(-3) },
        { "int", QVariant::fromValue<qint64>(42) },
        { "unsigned", QVariant::fromValue<quint64>(7) },
        { "big", QVariant::fromValue<quint64>(18'000'000'000'000'000'000ULL) },
        { "double", 0.25 },
        { "float", 1.5 },
        { "date", dateText },
        { "url", urlText },
        { "nested", QVariantMap { { "when", dateText }, { "list", QVariantList { urlText, 1.5, false } } } },
        { "hash", QVariantMap { { "n", QVariant::fromValue<qint64>(2) } } },
        { "strings", QVariantList { QStringLiteral("a"), QStringLiteral("b") } },
    };
    // Signed integers widen to qint64, unsigned ones to quint64, float to double, a hash to a map
    // and a string list to a variant list, converting nested values the same way.
    for (const auto &c : cases) {
        const QVariant actual = properties.value(QString::fromLatin1(c.key));
        EXPECT_EQ(actual, c.expected) << c.key;
        // The type is checked separately because QVariant equality can match numbers of different
        // types, such as an int 42 and a qint64 42.
        EXPECT_EQ(actual.typeId(), c.expected.typeId()) << c.key;
    }
    // A value of any other kind becomes a text.
    EXPECT_EQ(properties.value(QStringLiteral("size")).typeId(), QMetaType::QString);
    // Only the type and non-empty text are fixed; the exact text of a QSize is not.
    EXPECT_FALSE(properties.value(QStringLiteral("size")).toString().isEmpty());
}

TEST_F(AnalyticsTest, IdentifyBindsTheClientAndKeepsOnlyAccountIdentifiers)
{
    // The padded identifier is trimmed; without a second argument the "$identify" event takes
    // DEVICE-1 as the anonymous identifier.
    service->identify(QStringLiteral("  ta_9\n"));
    auto identify = client.lastCapture(QStringLiteral("$identify"));
    ASSERT_TRUE(identify.has_value());
    EXPECT_EQ(identify->properties, (QVariantMap { { "distinct_id", "ta_9" }, { "$anon_distinct_id", "DEVICE-1" } }));
    EXPECT_EQ(client.identities(), QStringList { QStringLiteral("ta_9") });

    // Not an account identifier: the client is still identified, the session keeps "ta_9".
    service->identify(QStringLiteral("acct_7"), QStringLiteral("  anon-2 "));
    identify = client.lastCapture(QStringLiteral("$identify"));
    ASSERT_TRUE(identify.has_value());
    EXPECT_EQ(identify->properties, (QVariantMap { { "distinct_id", "acct_7" }, { "$anon_distinct_id", "anon-2" } }));
    EXPECT_EQ(client.identities(), (QStringList { "ta_9", "acct_7" }));
    // Events still carry "ta_9" because "acct_7" lacks the account prefix.
    service->track(QStringLiteral("chain_cleared"));
    EXPECT_EQ(captured(QStringLiteral("quorvane_chain_cleared")).value(QStringLiteral("distinct_id")),
        QStringLiteral("ta_9"));

    // An empty anonymous identifier skips the "$identify" event, not the identify; a blank
    // account identifier does nothing.
    client.clear();
    // The blank anonymous identifier suppresses the "$identify" capture but the client is still
    // identified with "ta_10".
    service->identify(QStringLiteral("ta_10"), QStringLiteral("   "));
    service->identify(QStringLiteral("  "));
    EXPECT_TRUE(client.captures().isEmpty());
    EXPECT_EQ(client.identities(), QStringList { QStringLiteral("ta_10") });
}

TEST_F(AnalyticsTest, FirstOpenIsRecordedOncePerInstall)
{
    const struct {
        const char *name;
        bool flagPresent;
        bool legacyDatePresent;
        bool markSucceeds;
        bool optedOut;
        bool expectEvent;
        bool expectFlag;
        bool expectDateStored;
    } cases[] = {
        { "fresh install", false, false, true, false, true, true, true },
        { "later launch", true, false, true, false, false, true, false },
        { "recorded before the keychain flag", false, true, true, false, false, true, true },
        { "flag cannot be stored", false, false, false, false, false, false, false },
        { "opted out: flag and date kept, event lost", false, false, true, true, false, true, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Defaults persist across cases, so the stored date is removed and the opt-out flag
        // written explicitly each time.
        defaults.remove(AnalyticsService::installFirstOpenedAtKey);
        defaults.setValue(AnalyticsService::optOutKey, c.optedOut);
        if (c.legacyDatePresent)
            defaults.setValue(AnalyticsService::installFirstOpenedAtKey, QStringLiteral("2023-01-01T00:00:00Z"));
        // A fresh fake resets the flag and counters; makeService then builds a service with this
        // case's settings. A stored legacy date counts as already opened: the flag is marked but
        // no event goes out. When marking fails, neither event nor date is stored.
        install = FakeInstallMetrics {};
        install.firstOpenFired = c.flagPresent;
        install.markSucceeds = c.markSucceeds;
        makeService(realKey);
        client.clear();
        server.clearRequests();

        service->emitAppFirstOpenedIfNeeded();

        EXPECT_EQ(install.firstOpenFired, c.expectFlag);
        const auto event = client.lastCapture(QStringLiteral("quorvane_app_first_opened"));
        EXPECT_EQ(event.has_value(), c.expectEvent);
        if (c.expectEvent) {
            EXPECT_EQ(
                event->properties.value(QStringLiteral("first_opened_at")), QStringLiteral("2023-11-14T22:13:20Z"));
            const auto requests = mirrorRequests(1);
            ASSERT_EQ(requests.size(), 1);
            EXPECT_EQ(
                bodyOf(requests.first()).value(QStringLiteral("event")).toString(), QStringLiteral("app_first_opened"));
        }
        const QString stored = defaults.stringValue(AnalyticsService::installFirstOpenedAtKey);
        if (c.legacyDatePresent)
            EXPECT_EQ(stored, QStringLiteral("2023-01-01T00:00:00Z"));
        else if (c.expectDateStored)
            EXPECT_EQ(stored, QStringLiteral("2023-11-14T22:13:20Z"));
        else
            EXPECT_TRUE(stored.isEmpty());
    }
}

TEST_F(AnalyticsTest, InstallIdentifierIsSeededAndReadOncePerProcess)
{
    install.storedID = QStringLiteral("existing-install");
    makeService(realKey);
    // Three tracks, yet the seed and the read below happen once: the service keeps the install
    // identifier for the life of the process.
    for (const char *event : { "chain_cleared", "chain_recopied", "app_relaunched" })
        service->track(QString::fromLatin1(event));

    EXPECT_EQ(install.seeds, QStringList { QStringLiteral("DEVICE-1") });
    EXPECT_EQ(install.storedID, QStringLiteral("existing-install")); // the seed never overwrites
    EXPECT_EQ(install.installIDReads, 1);
    EXPECT_EQ(captured(QStringLiteral("quorvane_chain_recopied")).value(QStringLiteral("install_id")),
        QStringLiteral("existing-install"));
    // Of the three events only "app_relaunched" is mirrored, so one request is expected.
    const auto requests = mirrorRequests(1);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(
        bodyOf(requests.first()).value(QStringLiteral("install_id")).toString(), QStringLiteral("existing-install"));
}

TEST_F(AnalyticsTest, StaticOperationsReachTheInstalledServiceOnly)
{
    // With no shared service the static calls do nothing: isOptedOut reports false and no defaults
    // entry is written.
    Analytics::setShared(nullptr);
    Analytics::track(QStringLiteral("chain_cleared"));
    Analytics::setOptedOut(true);
    EXPECT_FALSE(Analytics::isOptedOut());
    EXPECT_TRUE(client.captures().isEmpty());
    EXPECT_FALSE(defaults.contains(AnalyticsService::optOutKey));

    Analytics::setShared(service.get());
    // An account identifier with no session token still sets the distinct identifier.
    Analytics::configureAuthContext(QStringLiteral("ta_abc"), std::nullopt);
    Analytics::track(QStringLiteral("chain_cleared"), { { "source", "menu" } });
    EXPECT_EQ(captured(QStringLiteral("quorvane_chain_cleared")).value(QStringLiteral("distinct_id")),
        QStringLiteral("ta_abc"));
    // Now the call reaches the installed service and sticks.
    Analytics::setOptedOut(true);
    EXPECT_TRUE(Analytics::isOptedOut());
}

// A thread still tracking at quit may be inside the service when the app removes and destroys it:
// removing it must wait for that call to return.
TEST_F(AnalyticsTest, RemovingTheSharedServiceWaitsForACallInsideIt)
{
    // Wraps the fixture defaults so that a chosen read can be blocked until the test releases it.
    test::HoldingDefaults holding(defaults);
    auto held = std::make_unique<AnalyticsService>(AnalyticsService::Dependencies { &holding, &time, &bundle, &client,
        &network, server.baseUrl(), AnalyticsProject { realKey, QUrl(QStringLiteral("https://events.example.com")) },
        install.functions(), QStringLiteral("Debian GNU/Linux 12 (bookworm)") });
    Analytics::setShared(held.get());
    // isOptedOut reads the opt-out key, so the caller below blocks inside the service on that
    // read.
    holding.holdNextRead(AnalyticsService::optOutKey);
    std::thread caller([] { (void)Analytics::isOptedOut(); });
    // Proceeds only once the caller is parked inside the service.
    ASSERT_TRUE(holding.held.waitInside());
    auto removal = std::async(std::launch::async, [&] {
        Analytics::setShared(nullptr);
        // True only if the held call had already returned when setShared finished, which needs the
        // removal to wait for it.
        return holding.held.returned();
    });
    (void)removal.wait_for(std::chrono::milliseconds(300)); // time for a removal that does not wait to finish early
    // Releasing the read lets the caller return, which is what a waiting removal needs before it
    // can finish.
    holding.held.release();
    EXPECT_TRUE(removal.get()) << "the service was removed while a call was still inside it";
    caller.join();
}

// Events tracked on other threads while the account session signs in and out each see one
// consistent account context: never an identifier without its state, nor a half-written text.
TEST_F(AnalyticsTest, EventsOnOtherThreadsSeeAConsistentAccountContext)
{
    std::atomic<bool> done { false };
    std::vector<std::thread> trackers;
    // Four threads of 40 distinct event names each, 160 tracks in all, and the test expects every
    // one captured.
    for (int t = 0; t < 4; ++t) {
        trackers.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i)
                service->track(QStringLiteral("worker_%1_%2").arg(t).arg(i));
        });
    }
    // Alternates signing in with a numbered account and signing out until the trackers finish, so
    // captures land on both sides of each switch.
    std::thread session([&] {
        for (int i = 0; !done; ++i) {
            if (i % 2 == 0)
                service->configureAuthContext(QStringLiteral("ta_account_%1").arg(i), QStringLiteral("tas_%1").arg(i));
            else
                service->configureAuthContext(std::nullopt, std::nullopt);
        }
    });
    for (auto &tracker : trackers)
        tracker.join();
    done = true;
    session.join();

    const auto captures = client.captures();
    ASSERT_EQ(captures.size(), 160);
    // Each capture must carry a whole context: an account identifier with "authenticated" and a
    // matching account property, or DEVICE-1 with "anonymous" and no account property.
    for (const auto &capture : captures) {
        const QString distinct = capture.properties.value(QStringLiteral("distinct_id")).toString();
        if (distinct.startsWith(QStringLiteral("ta_account_"))) {
            EXPECT_EQ(capture.properties.value(QStringLiteral("auth_state")), QStringLiteral("authenticated"));
            EXPECT_EQ(capture.properties.value(QStringLiteral("trelvo_account_id")), distinct);
        } else {
            EXPECT_EQ(distinct, QStringLiteral("DEVICE-1"));
            EXPECT_EQ(capture.properties.value(QStringLiteral("auth_state")), QStringLiteral("anonymous"));
            EXPECT_FALSE(capture.properties.contains(QStringLiteral("trelvo_account_id")));
        }
    }
}

TEST(AnalyticsProject, OnlyARealKeyCountsAsConfigured)
{
    const QUrl host(QStringLiteral("https://events.example.com"));
    // Besides the placeholder, a key made only of the "REPLACE_" prefix and an empty key are both
    // rejected.
    EXPECT_TRUE((AnalyticsProject { realKey, host }.isConfigured()));
    EXPECT_FALSE((AnalyticsProject { placeholderKey, host }.isConfigured()));
    EXPECT_FALSE((AnalyticsProject { QStringLiteral("REPLACE_"), host }.isConfigured()));
    EXPECT_FALSE((AnalyticsProject { QString(), host }.isConfigured()));
}

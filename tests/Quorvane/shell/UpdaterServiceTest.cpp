/*
 * Tests for UpdaterService, built from fake bundle info, defaults, time, activation policy, system
 * log, environment, backend factory and analytics tracker passed in through Dependencies. The
 * fixture's build() constructs the service and runs pending events. Each test then drives the fake
 * backend (setCanCheck, findUpdate, finishCycle) and the fake clock, and reads the results back
 * from the service, the policy, the log and the recorded events. Together the tests cover config
 * validation, can-check mirroring, first-start-after-update analytics, forced and background check
 * timing, beta channels, the status message and activation policy promotion. The last test swaps
 * in the real feed backend against a local TLS HTTP server to check that an up-to-date cycle
 * clears an earlier failure.
 */
#include "Quorvane/shell/UpdaterService.h"
#include "Quorvane/diagnostics/AnalyticsService.h"
#include "platform/BundleInfo.h"
#include "platform/UpdatePrompt.h"
#include "platform/fake/FakeActivationPolicy.h"
#include "platform/fake/FakeBundleInfo.h"
#include "platform/fake/FakeTime.h"
#include "platform/fake/FakeUpdaterBackend.h"
#include "platform/fake/InMemoryDefaults.h"
#include "platform/fake/RecordingSystemLog.h"
#include "platform/linux/CurlHttpTransport.h"
#include "platform/linux/FeedUpdaterBackend.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/RunTask.h"
#include "tests/support/TestFeedSigner.h"
#include "tests/support/TestTlsIdentity.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

using namespace quorvane;
using namespace std::chrono_literals;
using platform::ActivationPolicy;
using platform::UpdateCheckKind;
using platform::UpdateError;

namespace {

// Thirty-two bytes in Base64, so the fixture's key is non-blank and not a placeholder.
const QString validKey = QString::fromLatin1(QByteArray(32, 'k').toBase64());

class UpdaterServiceTest : public ::testing::Test
{
protected:
    // Feed, key and version 1.0.0 are set so build() gives a configured service. Setting the
    // policy to accessory here is the one policy change that tests later count as the fixture's
    // own, and it is the policy a finished cycle must restore.
    UpdaterServiceTest()
    {
        bundle.set(QLatin1String(platform::BundleKeys::UpdateFeedURL), QStringLiteral("https://updates.example/feed"));
        bundle.set(QLatin1String(platform::BundleKeys::UpdatePublicKey), validKey);
        bundle.set(QLatin1String(platform::BundleKeys::ShortVersion), QStringLiteral("1.0.0"));
        policy.setPolicy(ActivationPolicy::Policy::accessory);
    }

    // build() may run several times in one test (the loops and the two-part timing test). Each
    // call replaces service and backend, but events keep accumulating unless the test clears them.
    void build()
    {
        UpdaterService::Dependencies deps;
        deps.bundle = &bundle;
        deps.defaults = &defaults;
        deps.scheduler = &time;
        deps.activation = &policy;
        deps.systemLog = &systemLog;
        deps.environment = [this](const QString &name) { return environment.value(name); };
        // The factory ignores the feed and key it is given. Returning null when refuseBackend is
        // set leaves the service unconfigured. Otherwise it keeps a non-owning pointer to the fake
        // so tests can drive it after the service takes ownership.
        deps.makeBackend = [this](const QString &, const QString &) -> std::unique_ptr<platform::UpdaterBackend> {
            if (refuseBackend)
                return nullptr;
            auto made = std::make_unique<platform::FakeUpdaterBackend>();
            made->setCanCheck(true);
            backend = made.get();
            return made;
        };
        deps.tracker = [this](const QString &event, const QVariantMap &properties) {
            events.append({ event, properties });
        };
        service = std::make_unique<UpdaterService>(std::move(deps));
        // Runs the work the service queues while constructing, so canCheckForUpdates already
        // mirrors the backend when a test begins.
        QCoreApplication::processEvents();
    }

    platform::FakeBundleInfo bundle;
    platform::InMemoryDefaults defaults;
    platform::FakeTime time;
    platform::FakeActivationPolicy policy;
    platform::RecordingSystemLog systemLog;
    QHash<QString, QString> environment;
    bool refuseBackend = false;
    // Owned by the service; it stays valid only until the next build() or the fixture's
    // destruction.
    platform::FakeUpdaterBackend *backend = nullptr;
    QList<std::pair<QString, QVariantMap>> events;
    std::unique_ptr<UpdaterService> service;
};

} // namespace

// Per the cases, the feed only has to be present and non-blank, even a placeholder-like value
// passes. The key is rejected when missing, blank or the placeholder, and surrounding whitespace
// around a real key is accepted.
TEST(UpdaterServiceConfig, FeedAndKeyMustBeSetAndOnlyTheKeyMayNotBeAPlaceholder)
{
    struct Case {
        const char *feed;
        const char *key;
        bool valid;
    } cases[] = {
        { "https://updates.example/feed", "a2V5", true },
        { "REPLACE_WITH_FEED", "a2V5", true },
        { "https://updates.example/feed", "REPLACE_WITH_UPDATE_PUBLIC_KEY", false },
        { "https://updates.example/feed", "  a2V5\n", true },
        { "https://updates.example/feed", " \n\t", false },
        { "   ", "a2V5", false },
        { nullptr, "a2V5", false },
        { "https://updates.example/feed", nullptr, false },
    };
    for (const auto &c : cases) {
        platform::FakeBundleInfo bundle;
        if (c.feed)
            bundle.set(QLatin1String(platform::BundleKeys::UpdateFeedURL), QString::fromLatin1(c.feed));
        if (c.key)
            bundle.set(QLatin1String(platform::BundleKeys::UpdatePublicKey), QString::fromLatin1(c.key));
        EXPECT_EQ(UpdaterService::hasValidUpdateConfig(bundle), c.valid)
            << (c.feed ? c.feed : "-") << " / " << (c.key ? c.key : "-");
    }
}

TEST_F(UpdaterServiceTest, WithoutABackendEveryControlStaysOffAndNothingIsChecked)
{
    refuseBackend = true;
    build();
    EXPECT_FALSE(service->isConfigured());
    service->checkForUpdates();
    time.advance(10s);
    EXPECT_FALSE(service->canCheckForUpdates());
    // The one change is the accessory policy set in the constructor; a refused backend never
    // promotes.
    EXPECT_EQ(policy.changes().size(), 1); // only the fixture's own
    EXPECT_TRUE(systemLog.lines().isEmpty());
}

TEST_F(UpdaterServiceTest, CanCheckMirrorsTheBackendOnALaterTurn)
{
    build();
    EXPECT_TRUE(service->canCheckForUpdates());
    QList<bool> seen;
    QObject::connect(service.get(), &UpdaterService::canCheckForUpdatesChanged, [&](bool can) { seen.append(can); });
    backend->setCanCheck(false);
    // Still true: the backend's change reaches the service only on a later event-loop turn, as the
    // next check after processEvents shows.
    EXPECT_TRUE(service->canCheckForUpdates());
    QCoreApplication::processEvents();
    EXPECT_FALSE(service->canCheckForUpdates());
    backend->setCanCheck(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, (QList<bool> { false, true }));
}

// No stored version or an equal one records nothing. A different stored version, older or newer,
// records both events once. In every case the current version is stored afterwards.
TEST_F(UpdaterServiceTest, FirstStartAfterAnUpdateRecordsBothEventsOnce)
{
    struct Case {
        const char *stored; // null: nothing stored
        const char *current;
        QStringList events;
        QString storedAfter;
    } cases[] = {
        { nullptr, "1.0.0", {}, QStringLiteral("1.0.0") },
        { "1.0.0", "1.0.0", {}, QStringLiteral("1.0.0") },
        { "0.9.0", "1.0.0", { QStringLiteral("update_installed"), QStringLiteral("app_updated") },
            QStringLiteral("1.0.0") },
        { "1.1.0", "1.0.0", { QStringLiteral("update_installed"), QStringLiteral("app_updated") },
            QStringLiteral("1.0.0") },
    };
    for (const auto &c : cases) {
        // Cleared each round so a value stored by the previous case's build() cannot leak into
        // this one.
        defaults.remove(UpdaterService::lastKnownVersionKey);
        if (c.stored)
            defaults.setValue(UpdaterService::lastKnownVersionKey, QString::fromLatin1(c.stored));
        bundle.set(QLatin1String(platform::BundleKeys::ShortVersion), QString::fromLatin1(c.current));
        events.clear();
        build();
        QStringList names;
        for (const auto &event : events)
            names.append(event.first);
        EXPECT_EQ(names, c.events) << (c.stored ? c.stored : "-");
        EXPECT_EQ(defaults.stringValue(UpdaterService::lastKnownVersionKey), c.storedAfter);
        if (!c.events.isEmpty()) {
            const QString from = QString::fromLatin1(c.stored);
            const QString to = QString::fromLatin1(c.current);
            // E.g. stored 0.9.0, current 1.0.0: update_installed gets from_version 0.9.0 and
            // to_version 1.0.0, and app_updated gets the same pair plus the install channel.
            EXPECT_EQ(events.at(0).second,
                (QVariantMap { { QStringLiteral("from_version"), from }, { QStringLiteral("to_version"), to } }));
            EXPECT_EQ(events.at(1).second,
                (QVariantMap { { QStringLiteral("prior_version"), from }, { QStringLiteral("new_version"), to },
                    { QStringLiteral("install_channel"), AnalyticsService::installChannel } }));
        }
    }
}

TEST_F(UpdaterServiceTest, TheEnvironmentForcesAnInteractiveCheckOnlyWithExactlyOne)
{
    // Only the exact string "1" forces the check; "true", "01" and an empty value do not.
    for (const char *value : { "1", "true", "01", "" }) {
        environment.insert(UpdaterService::forceCheckVariable, QString::fromLatin1(value));
        build();
        // The forced check fires at exactly one second: nothing at 999 ms, one interactive check
        // at 1000 ms.
        time.advance(999ms);
        EXPECT_EQ(backend->interactiveChecks, 0) << value;
        time.advance(1ms);
        EXPECT_EQ(backend->interactiveChecks, QByteArray(value) == "1" ? 1 : 0) << value;
    }
}

TEST_F(UpdaterServiceTest, TheBackgroundCheckRunsAtFourSecondsWhenACheckMayStart)
{
    build();
    time.advance(3999ms);
    EXPECT_EQ(backend->backgroundChecks, 0);
    time.advance(1ms);
    EXPECT_EQ(backend->backgroundChecks, 1);

    // A fresh service whose backend refuses checks before the four-second mark skips the
    // background check entirely.
    build();
    backend->setCanCheck(false);
    time.advance(4s);
    EXPECT_EQ(backend->backgroundChecks, 0);
}

TEST_F(UpdaterServiceTest, TheBetaChannelFollowsTheSettingAtEveryQuery)
{
    build();
    EXPECT_TRUE(backend->allowedChannels().isEmpty());
    // No rebuild in between: the backend's channel query reads the setting each time it is asked.
    defaults.setValue(UpdaterService::betaEnabledKey, true);
    EXPECT_EQ(backend->allowedChannels(), QSet<QString> { QStringLiteral("beta") });
    defaults.setValue(UpdaterService::betaEnabledKey, false);
    EXPECT_TRUE(backend->allowedChannels().isEmpty());
}

TEST_F(UpdaterServiceTest, StatusMessageKeepsOnlyTheLastFailureOutsideTheBackendsOwnDomain)
{
    build();
    backend->finishCycle(
        UpdateCheckKind::background, UpdateError { QStringLiteral("network"), QStringLiteral("Offline.") });
    EXPECT_EQ(service->statusMessage(), QStringLiteral("Update check failed: Offline."));
    // A failure in the backend's own domain leaves the earlier message standing rather than
    // replacing or clearing it.
    backend->finishCycle(
        UpdateCheckKind::background, UpdateError { platform::FakeUpdaterBackend::domain, QStringLiteral("x") });
    EXPECT_EQ(service->statusMessage(), QStringLiteral("Update check failed: Offline."));
    // A cycle that ends without an error clears the message.
    backend->finishCycle(UpdateCheckKind::background);
    EXPECT_FALSE(service->statusMessage());
}

TEST_F(UpdaterServiceTest, AnInteractiveCheckPromotesAndTheCycleEndRestoresTheFirstPolicy)
{
    build();
    service->checkForUpdates();
    EXPECT_EQ(backend->interactiveChecks, 1);
    // An interactive check switches to the regular policy and activates once, so the updater's UI
    // can come to the front.
    EXPECT_EQ(policy.policy(), ActivationPolicy::Policy::regular);
    EXPECT_EQ(policy.activations(), 1);
    ASSERT_FALSE(systemLog.lines().isEmpty());
    EXPECT_EQ(systemLog.lines().first().text, QStringLiteral("updater: checkForUpdates invoked, can=true"));
    EXPECT_EQ(systemLog.lines().first().category, QStringLiteral("settings"));

    // Finding an update activates again (count 2) to bring the prompt frontmost. Ending the cycle
    // then restores accessory, the policy in force before the promotion.
    backend->findUpdate(platform::UpdateItem { QStringLiteral("1.1.0"), {}, {}, {} });
    EXPECT_EQ(systemLog.lines().last().text,
        QStringLiteral("updater: didFindValidUpdate: 1.1.0 \u2014 promoting so the prompt is frontmost"));
    EXPECT_EQ(policy.activations(), 2);
    backend->finishCycle(UpdateCheckKind::interactive);
    EXPECT_EQ(policy.policy(), ActivationPolicy::Policy::accessory);

    // A background check that finds something promotes and restores the same way.
    backend->findUpdate(platform::UpdateItem { QStringLiteral("1.1.0"), {}, {}, {} });
    EXPECT_EQ(policy.policy(), ActivationPolicy::Policy::regular);
    backend->finishCycle(UpdateCheckKind::background);
    EXPECT_EQ(policy.policy(), ActivationPolicy::Policy::accessory);
}

namespace {

// A prompt that shows nothing, letting the real feed backend run its cycles with no UI.
class SilentPrompt final : public platform::UpdatePrompt
{
public:
    void offerUpdate(const platform::UpdateItem &, const QString &) override { }
    void showUpToDate(const QString &) override { }
    void showCheckFailed(const QString &) override { }
};

} // namespace

// A backend that ended a cycle with nothing new as an error of its own domain would leave an
// earlier failure's message standing; the feed backend ends such a cycle cleanly.
TEST_F(UpdaterServiceTest, AnUpToDateCheckClearsAnEarlierFailureMessage)
{
    test::TestTlsIdentity tls;
    test::FakeHttpServer server(tls);
    test::TestFeedSigner signer;
    platform::CurlHttpTransport network;
    network.setCertificateAuthorities(tls.certificatePath());
    SilentPrompt prompt;
    const QString feedPath = QStringLiteral("/feed.json");
    bundle.set(QLatin1String(platform::BundleKeys::UpdateFeedURL), server.baseUrl().toString() + feedPath);
    bundle.set(QLatin1String(platform::BundleKeys::UpdatePublicKey), signer.publicKeyBase64());

    UpdaterService::Dependencies deps;
    deps.bundle = &bundle;
    deps.defaults = &defaults;
    deps.scheduler = &time;
    deps.activation = &policy;
    deps.tracker = [](const QString &, const QVariantMap &) {};
    deps.makeBackend = [&](const QString &feed, const QString &key) -> std::unique_ptr<platform::UpdaterBackend> {
        return platform::FeedUpdaterBackend::create({ &network, &prompt, QUrl(feed), QStringLiteral("1.0.0") }, key);
    };
    UpdaterService updater(std::move(deps));
    ASSERT_TRUE(updater.isConfigured());
    // Polled because the backend's can-check state reaches the service asynchronously.
    ASSERT_TRUE(test::waitUntil([&]() { return updater.canCheckForUpdates(); }));

    // The first check gets HTTP 500, which must surface as the failure message below.
    server.reply(QStringLiteral("GET"), feedPath, test::FakeReply::json(500, "{}"));
    updater.checkForUpdates();
    ASSERT_TRUE(test::waitUntil([&]() { return updater.statusMessage().has_value(); }));
    EXPECT_EQ(
        *updater.statusMessage(), QStringLiteral("Update check failed: The update server answered with HTTP 500."));

    server.reply(QStringLiteral("GET"), feedPath,
        test::FakeReply::json(200,
            signer.envelope(
                test::TestFeedSigner::releaseList({ test::TestFeedSigner::release(QStringLiteral("1.0.0")) }))));
    // Waits until the service may check again before starting the second cycle, now served a
    // signed feed whose only release matches the current 1.0.0.
    ASSERT_TRUE(test::waitUntil([&]() { return updater.canCheckForUpdates(); }));
    updater.checkForUpdates();
    EXPECT_TRUE(test::waitUntil([&]() { return !updater.statusMessage().has_value(); }));
    // Two requests confirm the second check really reached the server rather than ending early.
    EXPECT_EQ(server.requests().size(), 2);
}

/*
 * Runs the feed updater backend against a loopback HTTPS server serving a release list signed by a
 * test key. The fixture builds each backend with a transport trusting only that server's
 * certificate, current version 1.0.0 and a recording delegate. Each check waits for the delegate's
 * end-of-cycle call, so assertions read finished results. The prompt records what the user would
 * see, the delegate records every cycle, and comparing the two shows which checks speak up.
 */
#include "platform/linux/FeedUpdaterBackend.h"
#include "platform/UpdatePrompt.h"
#include "platform/linux/CurlHttpTransport.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/RunTask.h"
#include "tests/support/TestFeedSigner.h"
#include "tests/support/TestTlsIdentity.h"

#include <gtest/gtest.h>

using namespace quorvane::platform;
using namespace quorvane::test;

namespace {

// Records what the user would be shown: offers with the version passed, up-to-date notices and
// failure messages.
class RecordingPrompt final : public UpdatePrompt
{
public:
    void offerUpdate(const UpdateItem &item, const QString &currentVersion) override
    {
        offers.append(item);
        lastCurrentVersion = currentVersion;
    }
    void showUpToDate(const QString &) override { ++upToDate; }
    void showCheckFailed(const QString &message) override { failures.append(message); }

    QList<UpdateItem> offers;
    QString lastCurrentVersion;
    int upToDate = 0;
    QStringList failures;
};

// Records each finished cycle; channels start empty, so the backend is given none by default.
class RecordingDelegate final : public UpdaterBackendDelegate
{
public:
    [[nodiscard]] QSet<QString> allowedChannels() const override { return channels; }
    void didFindValidUpdate(const UpdateItem &item) override { found.append(item.displayVersion); }
    void didFinishUpdateCycle(UpdateCheckKind kind, const std::optional<UpdateError> &error) override
    {
        kinds.append(kind);
        // An empty string per clean cycle keeps errors the same length as kinds.
        errors.append(error ? error->description : QString());
    }

    QSet<QString> channels;
    QStringList found;
    QList<UpdateCheckKind> kinds;
    QStringList errors; // empty text: a cycle without error
};

const QString feedPath = QStringLiteral("/linux/feed.json");

class FeedUpdaterBackendTest : public ::testing::Test
{
protected:
    // Trust exactly the loopback server's own certificate.
    FeedUpdaterBackendTest() { network.setCertificateAuthorities(tls.certificatePath()); }

    std::unique_ptr<FeedUpdaterBackend> backend(const QUrl &feed, const QString &key)
    {
        // create yields null for an unusable key, so the delegate is attached only to a made
        // backend.
        auto made = FeedUpdaterBackend::create({ &network, &prompt, feed, QStringLiteral("1.0.0") }, key);
        if (made)
            made->setDelegate(&delegate);
        return made;
    }
    std::unique_ptr<FeedUpdaterBackend> backend() { return backend(feedUrl(), signer.publicKeyBase64()); }
    [[nodiscard]] QUrl feedUrl() const { return server.baseUrl().resolved(QUrl(feedPath)); }

    // Every GET of the feed path is answered with this body and status 200.
    void serve(const QByteArray &body) { server.reply(QStringLiteral("GET"), feedPath, FakeReply::json(200, body)); }
    void serveReleases(const QJsonArray &releases) { serve(signer.envelope(TestFeedSigner::releaseList(releases))); }

    /// Runs one check to its end.
    void check(FeedUpdaterBackend &updater, UpdateCheckKind kind)
    {
        const auto before = delegate.kinds.size();
        kind == UpdateCheckKind::interactive ? updater.checkInteractive() : updater.checkBackground();
        // Waits for exactly one more finished cycle, so a caller can run checks back to back.
        ASSERT_TRUE(waitUntil([&]() { return delegate.kinds.size() == before + 1; }));
    }

    TestTlsIdentity tls;
    FakeHttpServer server { tls };
    CurlHttpTransport network;
    TestFeedSigner signer;
    RecordingPrompt prompt;
    RecordingDelegate delegate;
};

} // namespace

TEST_F(FeedUpdaterBackendTest, ANewerSignedReleaseIsOfferedAndEndsTheCycleCleanly)
{
    serveReleases(
        { TestFeedSigner::release(QStringLiteral("0.9.0")), TestFeedSigner::release(QStringLiteral("1.1.0")) });
    auto updater = backend();
    QList<bool> canCheck;
    QObject::connect(updater.get(), &UpdaterBackend::canCheckChanged, [&](bool can) { canCheck.append(can); });
    EXPECT_TRUE(updater->canCheck());

    check(*updater, UpdateCheckKind::background);

    EXPECT_EQ(delegate.found, QStringList { QStringLiteral("1.1.0") });
    ASSERT_EQ(prompt.offers.size(), 1);
    // The offer keeps the download page of the release helper's release.
    EXPECT_EQ(prompt.offers.first().downloadPage, QUrl(QStringLiteral("https://quorvane.app/download")));
    EXPECT_EQ(prompt.lastCurrentVersion, QStringLiteral("1.0.0"));
    EXPECT_EQ(delegate.errors, QStringList { QString() });
    // The check flips canCheck off while it runs and back on at its end.
    EXPECT_EQ(canCheck, (QList<bool> { false, true }));
    // One feed request for one check.
    EXPECT_EQ(server.requestsTo(feedPath).size(), 1);
}

TEST_F(FeedUpdaterBackendTest, ABadSignatureIsAnErrorShownToTheUserNeverAnOffer)
{
    const QByteArray list = TestFeedSigner::releaseList({ TestFeedSigner::release(QStringLiteral("2.0.0")) });
    QByteArray tampered = signer.sign(list);
    // Flipping the top bit of the first signature byte breaks it; the stranger signs a valid list
    // with another key.
    tampered[0] = char(tampered[0] ^ 0x80);
    TestFeedSigner stranger;
    for (const QByteArray &body : { TestFeedSigner::envelope(list, tampered), stranger.envelope(list) }) {
        serve(body);
        auto updater = backend();
        check(*updater, UpdateCheckKind::interactive);
        check(*updater, UpdateCheckKind::background);
    }
    EXPECT_TRUE(prompt.offers.isEmpty());
    EXPECT_TRUE(delegate.found.isEmpty());
    // Two bodies times two checks gives four failed cycles.
    EXPECT_EQ(delegate.errors, QStringList(4, UpdateFeed::badSignatureMessage));
    // Only the checks the user asked for speak up.
    EXPECT_EQ(prompt.failures, QStringList(2, UpdateFeed::badSignatureMessage));
}

TEST_F(FeedUpdaterBackendTest, NothingNewerIsUpToDateAndNoError)
{
    // 1.0.0 equals the current version and 0.9.1 is older; the beta release is skipped while no
    // channel is allowed.
    serveReleases({ TestFeedSigner::release(QStringLiteral("1.0.0")), TestFeedSigner::release(QStringLiteral("0.9.1")),
        TestFeedSigner::release(QStringLiteral("1.2.0-beta.1"), QStringLiteral("beta")) });
    auto updater = backend();
    check(*updater, UpdateCheckKind::interactive);
    check(*updater, UpdateCheckKind::background);
    // Only the interactive check shows the up-to-date notice.
    EXPECT_EQ(prompt.upToDate, 1);
    EXPECT_TRUE(prompt.offers.isEmpty());
    EXPECT_EQ(delegate.errors, QStringList(2, QString()));

    // The beta channel is asked for at each check.
    delegate.channels = { QStringLiteral("beta") };
    // With beta allowed, 1.2.0-beta.1 counts as newer than 1.0.0.
    check(*updater, UpdateCheckKind::interactive);
    EXPECT_EQ(delegate.found, QStringList { QStringLiteral("1.2.0-beta.1") });
}

TEST_F(FeedUpdaterBackendTest, AFeedNotServedOverHttpsFailsEveryCheckWithoutARequest)
{
    // Built without the TLS identity, this server gives a plain http address.
    FakeHttpServer plain;
    QUrl insecure = plain.baseUrl();
    insecure.setPath(feedPath);
    auto updater = backend(insecure, signer.publicKeyBase64());
    // A backend is still created for an http feed; the refusal comes at check time.
    ASSERT_TRUE(updater);
    check(*updater, UpdateCheckKind::interactive);
    check(*updater, UpdateCheckKind::background);
    EXPECT_EQ(delegate.errors, QStringList(2, FeedUpdaterBackend::insecureFeedMessage));
    EXPECT_EQ(prompt.failures, QStringList { FeedUpdaterBackend::insecureFeedMessage });
    // The address is rejected before any request reaches the server.
    EXPECT_TRUE(plain.requests().isEmpty());
}

TEST_F(FeedUpdaterBackendTest, ServerFailuresEndTheCycleWithTheirReason)
{
    // A 503 on a background check gives its reason to the delegate but shows the user nothing.
    server.reply(QStringLiteral("GET"), feedPath, FakeReply::json(503, "{}"));
    auto updater = backend();
    check(*updater, UpdateCheckKind::background);
    EXPECT_EQ(delegate.errors, QStringList { QStringLiteral("The update server answered with HTTP 503.") });
    EXPECT_TRUE(prompt.failures.isEmpty());
}

TEST_F(FeedUpdaterBackendTest, OnlyAThirtyTwoByteKeyMakesABackend)
{
    // The key must decode from base64 to exactly 32 bytes: placeholder text, 31 bytes, 33 bytes
    // and an empty key are all refused.
    EXPECT_TRUE(backend(feedUrl(), signer.publicKeyBase64()));
    EXPECT_FALSE(backend(feedUrl(), QStringLiteral("REPLACE_WITH_UPDATE_PUBLIC_KEY")));
    EXPECT_FALSE(backend(feedUrl(), QString::fromLatin1(signer.publicKey().left(31).toBase64())));
    EXPECT_FALSE(backend(feedUrl(), QString::fromLatin1((signer.publicKey() + "x").toBase64())));
    EXPECT_FALSE(backend(feedUrl(), QString()));
}

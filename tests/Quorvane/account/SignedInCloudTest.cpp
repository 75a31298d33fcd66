// The signed-in session through every cloud caller the app wires: a browser sign-in against the
// loopback authority and identity service, then dictations through the real pipeline whose
// transcription and sync requests go to a loopback product API.
#include "Quorvane/account/AccountWiring.h"
#include "Quorvane/dictation/AudioCaptureService.h"
#include "Quorvane/dictation/AudioLevelMeter.h"
#include "Quorvane/dictation/ClipboardPasteboard.h"
#include "Quorvane/dictation/DictationCaptureAdapter.h"
#include "Quorvane/dictation/DictationKeyMonitorAdapter.h"
#include "Quorvane/dictation/DictationOrchestrator.h"
#include "Quorvane/dictation/DictationReachabilityAdapter.h"
#include "Quorvane/dictation/DictationReportTrigger.h"
#include "Quorvane/dictation/GlobeKeyMonitor.h"
#include "Quorvane/dictation/NetworkReachabilityService.h"
#include "Quorvane/dictation/TranscriptionAdapter.h"
#include "Quorvane/dictation/TranscriptionService.h"
#include "Quorvane/dictation/VocabularyStore.h"
#include "Quorvane/history/DictationSyncService.h"
#include "Quorvane/history/TranscriptHistory.h"
#include "Quorvane/shell/HistorySinkAdapter.h"
#include "platform/fake/FakeAudioInput.h"
#include "platform/fake/FakeBundleInfo.h"
#include "platform/fake/FakeKeyEventSource.h"
#include "platform/fake/FakeMicrophoneAuthorization.h"
#include "platform/fake/FakePathMonitor.h"
#include "platform/fake/FakeUptimeClock.h"
#include "platform/linux/CurlHttpTransport.h"
#include "platform/linux/QtScheduler.h"
#include "tests/Quorvane/account/AccountHarness.h"
#include "tests/support/FakeProductApi.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quorvane;
using namespace quorvane::test;
using namespace std::chrono_literals;

namespace {

// A report trigger whose hooks do nothing, so failed dictations in these tests never lead to a
// report.
class NoReports final : public DictationReportTrigger
{
public:
    void noteDictationFailure() override { }
    void resetDictationFailures() override { }
};

// 100 ms of a 440 Hz tone at half scale, 48 kHz stereo float: loud enough for the silence gate.
QByteArray toneBuffer()
{
    // 4800 frames at 48 kHz is 100 ms. Two float channels make 4800 × 2 × 4 = 38400 bytes.
    constexpr int frames = 4800;
    QByteArray bytes(frames * 2 * int(sizeof(float)), Qt::Uninitialized);
    auto *samples = reinterpret_cast<float *>(bytes.data());
    for (int i = 0; i < frames; ++i) {
        // Both channels get the same sample, a 440 Hz sine scaled to 0.5.
        const float v = 0.5f * float(std::sin(2.0 * M_PI * 440.0 * i / 48000.0));
        samples[2 * i] = v;
        samples[2 * i + 1] = v;
    }
    return bytes;
}

// The exact header pairs, in request order, that a signed-in product request must carry.
const QList<std::pair<QByteArray, QByteArray>> kSessionHeaders {
    { "Authorization", "Bearer tas_0" },
    { "X-Trelvo-Account-Id", "ta_1" },
    { "X-Trelvo-App", "quorvane" },
    { "X-Trelvo-Platform", "macos" },
};
const QList<QByteArray> kSessionHeaderNames { "Authorization", "X-Trelvo-Account-Id", "X-Trelvo-App",
    "X-Trelvo-Platform" };

// The session headers a request carried, in order.
QList<std::pair<QByteArray, QByteArray>> sessionHeadersOf(const RawHttpRequest &request)
{
    // Headers keep the order and casing the request gave them, and names match case-insensitively.
    // Because the four names are distinct, each header is appended at most once.
    QList<std::pair<QByteArray, QByteArray>> found;
    for (const auto &header : request.headers) {
        for (const QByteArray &name : kSessionHeaderNames) {
            if (header.first.compare(name, Qt::CaseInsensitive) == 0)
                found.append(header);
        }
    }
    return found;
}

// No two requests to a server were the same bytes: nothing was sent twice.
template <typename Requests> bool allDistinct(const Requests &requests, auto rawOf)
{
    // Returns false at the first repeated raw form, so a single resend anywhere fails the check.
    QSet<QByteArray> seen;
    for (const auto &request : requests) {
        if (seen.contains(rawOf(request)))
            return false;
        seen.insert(rawOf(request));
    }
    return true;
}

/// The account side, the product API and the dictation pipeline wired as the app wires them.
class SignedInCloudTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // The product API accepts only this token for this account, the pair that the sessions in
        // these tests use.
        api.acceptSession(QStringLiteral("tas_0"), QStringLiteral("ta_1"));
        // The account service is made first because the transcription and sync services both read
        // their authorization headers from it through AccountWiring.
        auto &service = account.makeService();
        history = std::make_unique<TranscriptHistory>(defaults, clock, path());
        transcription = std::make_unique<TranscriptionService>(
            &network, api.baseUrl(), AccountWiring::authorizationHeaders(service),
            []() { return QStringLiteral("DEVICE-1"); }, bundle);
        sync = std::make_unique<DictationSyncService>(
            DictationSyncService::Dependencies { history.get(), AccountWiring::authorizationHeaders(service), &network,
                &defaults, &clock, api.baseUrl(), [](const QString &, const QVariantMap &) {} });
        // Hooks the sync service to the account service so that a sign-in or a published restore
        // triggers a history fetch, which the tests below count.
        AccountWiring::fetchHistoryOnSignIn(service, *sync);

        capture = std::make_unique<AudioCaptureService>(meter, audio, microphone, uptime);
        monitor = std::make_unique<GlobeKeyMonitor>(keys);
        // The orchestrator listens for this hotkey, and dictate presses it through its flag mask.
        monitor->setHotkey(HotkeyChoice::rightOption);
        captureAdapter = std::make_unique<DictationCaptureAdapter>(*capture);
        keyAdapter = std::make_unique<DictationKeyMonitorAdapter>(*monitor);
        reachabilityAdapter = std::make_unique<DictationReachabilityAdapter>(reachability);
        transcriber = std::make_unique<TranscriptionAdapter>(*transcription);
        historySink = std::make_unique<HistorySinkAdapter>(*history);
        orchestrator
            = std::make_unique<DictationOrchestrator>(DictationOrchestrator::Dependencies { captureAdapter.get(),
                keyAdapter.get(), transcriber.get(), &vocabulary, historySink.get(), reachabilityAdapter.get(),
                &reports, &pasteboard, &clock, &scheduler, [](const QString &, const QVariantMap &) {} });
        // Gives the orchestrator the sync service, through which finished dictations end up as
        // remote records.
        orchestrator->setSync(sync.get());
        // If start fails there is no listening pipeline, so the fixture stops the test here.
        ASSERT_TRUE(orchestrator->start().hasValue());
    }

    void TearDown() override
    {
        // Tears down the orchestrator before the sync service it was given, while the fake servers
        // and the transport are still alive.
        orchestrator.reset();
        sync.reset();
    }

    /// Holds the key for about 0.4 s of tone and releases it; waits for the dictation to end.
    void dictate()
    {
        const quint64 mask = hotkeyFlagMask(HotkeyChoice::rightOption);
        // Setting the hotkey's flags is the press. Waiting until the fake input runs confirms that
        // capture began before any audio is pushed.
        keys.flagsChanged(mask);
        ASSERT_TRUE(waitUntil([&]() { return audio.isRunning(); }));
        // Four 100 ms buffers make 400 ms of tone. The uptime clock moves 100 ms with each buffer,
        // so the captured length matches the audio.
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(audio.push(toneBuffer()));
            uptime.advanceMilliseconds(100);
        }
        clock.advance(1s);
        // Clearing all flags is the release.
        keys.flagsChanged(0);
        // Waits for either outcome so that a failed dictation also returns. The callers then check
        // history and requests to tell which outcome happened.
        ASSERT_TRUE(waitUntil([&]() {
            return std::holds_alternative<DictationOrchestrator::Completed>(orchestrator->state())
                || std::holds_alternative<DictationOrchestrator::Failed>(orchestrator->state());
        }));
        // Back to idle for the next one.
        ASSERT_TRUE(waitUntil(
            [&]() { return std::holds_alternative<DictationOrchestrator::Idle>(orchestrator->state()); }, 5s));
    }

    AccountHarness account;
    FakeProductApi api;
    platform::CurlHttpTransport network;
    platform::InMemoryDefaults defaults;
    platform::FakeTime clock;
    platform::QtScheduler scheduler;
    platform::FakeBundleInfo bundle;
    platform::FakeKeyEventSource keys;
    platform::FakeAudioInput audio;
    platform::FakeMicrophoneAuthorization microphone;
    platform::FakeUptimeClock uptime;
    // Reachability is driven by a fake path monitor, so no real network state decides whether a
    // dictation goes out.
    NetworkReachabilityService reachability { std::make_unique<platform::FakePathMonitor>() };
    VocabularyStore vocabulary;
    AudioLevelMeter meter;
    NoReports reports;
    ClipboardPasteboard pasteboard;

    // Created in SetUp in dependency order. The adapters and the orchestrator take references or
    // pointers into these.
    std::unique_ptr<TranscriptHistory> history;
    std::unique_ptr<TranscriptionService> transcription;
    std::unique_ptr<DictationSyncService> sync;
    std::unique_ptr<AudioCaptureService> capture;
    std::unique_ptr<GlobeKeyMonitor> monitor;
    std::unique_ptr<DictationCaptureAdapter> captureAdapter;
    std::unique_ptr<DictationKeyMonitorAdapter> keyAdapter;
    std::unique_ptr<DictationReachabilityAdapter> reachabilityAdapter;
    std::unique_ptr<TranscriptionAdapter> transcriber;
    std::unique_ptr<HistorySinkAdapter> historySink;
    std::unique_ptr<DictationOrchestrator> orchestrator;
};

} // namespace

TEST_F(SignedInCloudTest, SignInThenDictateCarriesTheSessionAndSignOutStopsIt)
{
    // No session was stored in this test, so the attached service starts signed out.
    auto &service = account.attach();
    // Set before signing in so that the first dictation's transcription returns this text.
    api.setTranscript(QStringLiteral("first words"));
    ASSERT_TRUE(runTask(service.signIn(trelvo::OAuthDriver::ProviderHint::google)));
    // Lets queued work from the sign-in run, so the session is published before it is read.
    AccountHarness::settle();
    ASSERT_EQ(service.trelvoAccountID(), QStringLiteral("ta_1"));

    // Signing in fetched the history once, with the session.
    ASSERT_TRUE(waitUntil([&]() { return sync->lastFetchAt().has_value(); }));
    // Exactly one list request: the sign-in fetched the history once.
    ASSERT_EQ(api.requestsTo(FakeProductApi::dictationsPath).size(), 1);
    // The history fetch is the first product request, so its headers are the ones checked here.
    EXPECT_EQ(sessionHeadersOf(api.requests().first()), kSessionHeaders);

    dictate();
    ASSERT_EQ(history->items().size(), 1);
    EXPECT_EQ(history->items().front().text, QStringLiteral("first words"));
    const auto transcribed = api.requestsTo(FakeProductApi::transcribePath);
    ASSERT_EQ(transcribed.size(), 1);
    EXPECT_EQ(sessionHeadersOf(transcribed.first()), kSessionHeaders);
    EXPECT_FALSE(transcribed.first().hasHeader("DPoP")) << "product requests carry no proof";

    // The item was pushed and linked to its record.
    ASSERT_TRUE(waitUntil([&]() { return history->items().front().remoteID.has_value(); }));
    const auto records = api.records(QStringLiteral("ta_1"));
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.first().transcript, QStringLiteral("first words"));
    EXPECT_EQ(history->items().front().remoteID, records.first().id);

    // Sign out: the session is revoked and its item deleted; later requests carry no session.
    runTask(service.signOutAndWait());
    AccountHarness::settle();
    EXPECT_FALSE(account.storedSession());
    EXPECT_EQ(account.identity.requestsTo(QStringLiteral("/api/sessions/revoke")).size(), 1);
    EXPECT_TRUE(service.authorizationHeaders().isEmpty());

    // Counts requests so far, to show that exactly one more goes out after sign-out.
    const auto sentBefore = api.requests().size();
    api.setTranscript(QStringLiteral("after sign-out"));
    dictate();
    // An explicit fetch while signed out must send nothing.
    runTask(sync->fetchAll());
    // Only the transcription request went out, and without credentials; nothing was synchronised.
    ASSERT_EQ(api.requests().size(), sentBefore + 1);
    const RawHttpRequest &last = api.requests().last();
    EXPECT_EQ(last.target, FakeProductApi::transcribePath.toUtf8());
    EXPECT_TRUE(sessionHeadersOf(last).isEmpty());
    // The single unauthorized answer is the transcription sent without credentials.
    EXPECT_EQ(api.unauthorizedCount(), 1);
    // The record pushed while signed in is still the only one, so the second dictation was not
    // synced.
    EXPECT_EQ(api.records(QStringLiteral("ta_1")).size(), 1);

    // Nothing was ever sent twice.
    EXPECT_TRUE(allDistinct(api.requests(), [](const RawHttpRequest &r) { return r.raw; }));
    EXPECT_EQ(api.requestsTo(FakeProductApi::transcribePath).size(), 2);
    // One code exchange for the one sign-in.
    EXPECT_EQ(account.identity.requestsTo(QStringLiteral("/api/app-sessions/exchange")).size(), 1);
    // Identity requests are keyed on method, path, body and proof header together. Two otherwise
    // identical calls therefore count as distinct only if their proofs differ.
    EXPECT_TRUE(allDistinct(account.identity.requests(),
        [](const FakeIdentityService::Request &r) { return r.method + r.path.toUtf8() + r.body + r.header("DPoP"); }));
}

TEST_F(SignedInCloudTest, HistoryIsFetchedOnceTheRestoredSessionIsPublishedAndAfterEachSignIn)
{
    // A stored session makes attach restore an account at launch.
    account.storeSession();
    FakeProductApi::Record remote;
    remote.transcript = QStringLiteral("from the laptop");
    remote.durationSeconds = 2.0;
    remote.createdAt = QStringLiteral("2024-05-01T12:00:00Z");
    remote.deviceLabel = QStringLiteral("Laptop");
    // Seeds one remote record for the account, so the launch fetch has something to bring into
    // history.
    api.addRecord(QStringLiteral("ta_1"), remote);

    // The launch: attaching starts the restore; the fetch waits for the session it publishes.
    auto &service = account.attach();
    // The item can only arrive through the fetch, so its presence proves that the restore led to
    // one.
    ASSERT_TRUE(waitUntil([&]() { return !history->items().isEmpty(); }));
    EXPECT_EQ(history->items().front().text, QStringLiteral("from the laptop"));
    auto lists = api.requestsTo(FakeProductApi::dictationsPath);
    ASSERT_EQ(lists.size(), 1);
    EXPECT_EQ(sessionHeadersOf(lists.first()), kSessionHeaders);
    // No rejected request means the fetch did not go out before the restored session was
    // published.
    EXPECT_EQ(api.unauthorizedCount(), 0);

    // Signed out and in again: fetched again.
    runTask(service.signOutAndWait());
    // Signing back in with another provider hint must trigger a second fetch carrying the same
    // session headers.
    ASSERT_TRUE(runTask(service.signIn(trelvo::OAuthDriver::ProviderHint::email)));
    AccountHarness::settle();
    // The fetch runs after sign-in returns, so the test waits for the second list request.
    ASSERT_TRUE(waitUntil([&]() { return api.requestsTo(FakeProductApi::dictationsPath).size() == 2; }));
    EXPECT_EQ(sessionHeadersOf(api.requestsTo(FakeProductApi::dictationsPath).last()), kSessionHeaders);
}

// The signed-in session through every cloud caller the app wires: a browser sign-in against the
// loopback authority and identity service, then dictations through the real pipeline whose
// transcription and sync requests go to a loopback product API; and the session kept usable when
// it nears its end or the services stop taking it.
#include "Quorvane/diagnostics/DiagnosticLogBuffer.h"
#include "Quorvane/diagnostics/DiagnosticUploader.h"
#include "Quorvane/diagnostics/DictationReportTrigger.h"
#include "Quorvane/dictation/AudioCaptureService.h"
#include "Quorvane/dictation/AudioLevelMeter.h"
#include "Quorvane/dictation/ClipboardPasteboard.h"
#include "Quorvane/dictation/DictationCaptureAdapter.h"
#include "Quorvane/dictation/DictationKeyMonitorAdapter.h"
#include "Quorvane/dictation/DictationOrchestrator.h"
#include "Quorvane/dictation/DictationReachabilityAdapter.h"
#include "Quorvane/dictation/GlobeKeyMonitor.h"
#include "Quorvane/dictation/NetworkReachabilityService.h"
#include "Quorvane/dictation/TranscriptionAdapter.h"
#include "Quorvane/dictation/TranscriptionService.h"
#include "Quorvane/dictation/VocabularyStore.h"
#include "Quorvane/history/DictationSyncService.h"
#include "Quorvane/history/TranscriptHistory.h"
#include "Quorvane/shell/AccountWiring.h"
#include "Quorvane/shell/HistorySinkAdapter.h"
#include "Quorvane/shell/MenuBarView.h"
#include "Quorvane/shell/RecordingHUDView.h"
#include "platform/fake/FakeAudioInput.h"
#include "platform/fake/FakeBundleInfo.h"
#include "platform/fake/FakeKeyEventSource.h"
#include "platform/fake/FakeMicrophoneAuthorization.h"
#include "platform/fake/FakePathMonitor.h"
#include "platform/fake/FakeUptimeClock.h"
#include "platform/fake/RecordingSystemLog.h"
#include "platform/linux/CurlHttpTransport.h"
#include "platform/linux/QtScheduler.h"
#include "tests/Quorvane/account/AccountHarness.h"
#include "tests/support/FakeProductApi.h"
#include "tests/support/TempDir.h"
#include "tests/support/ToneBuffer.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMap>
#include <QSet>

#include <cmath>

using namespace quorvane;
using namespace quorvane::test;
using namespace std::chrono_literals;

namespace {

class NoReports final : public DictationReportTrigger
{
public:
    void noteDictationFailure() override { }
    void resetDictationFailures() override { }
};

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
        api.acceptSession(QStringLiteral("tas_0"), QStringLiteral("ta_1"));
        // Every session the identity service hands out is one the product API takes.
        account.identity.onSessionIssued
            = [this](const QString &tas) { api.acceptSession(tas, QStringLiteral("ta_1")); };
        auto &service = account.makeService();
        history = std::make_unique<TranscriptHistory>(defaults, clock, path());
        transcription = std::make_unique<TranscriptionService>(
            &network, api.baseUrl(), AccountWiring::authorizationHeaders(service),
            []() { return QStringLiteral("DEVICE-1"); }, bundle, AccountWiring::sessionRenewal(service));
        sync = std::make_unique<DictationSyncService>(DictationSyncService::Dependencies { history.get(),
            AccountWiring::authorizationHeaders(service), &network, &defaults, &clock, api.baseUrl(),
            [](const QString &, const QVariantMap &) {}, AccountWiring::sessionRenewal(service) });
        AccountWiring::fetchHistoryOnSignIn(service, *sync);

        capture = std::make_unique<AudioCaptureService>(meter, audio, microphone, uptime);
        monitor = std::make_unique<GlobeKeyMonitor>(keys);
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
        orchestrator->setSync(sync.get());
        ASSERT_TRUE(orchestrator->start().hasValue());
    }

    void TearDown() override
    {
        orchestrator.reset();
        sync.reset();
    }

    /// Holds the key for about 0.4 s of tone and releases it; waits until the dictation has
    /// completed or failed.
    void speak()
    {
        const quint64 mask = hotkeyFlagMask(HotkeyChoice::rightOption);
        keys.flagsChanged(mask);
        ASSERT_TRUE(waitUntil([&]() { return audio.isRunning(); }));
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(audio.push(toneBuffer()));
            uptime.advanceMilliseconds(100);
        }
        clock.advance(1s);
        keys.flagsChanged(0);
        ASSERT_TRUE(waitUntil([&]() {
            return std::holds_alternative<DictationOrchestrator::Completed>(orchestrator->state())
                || std::holds_alternative<DictationOrchestrator::Failed>(orchestrator->state());
        }));
    }

    /// `speak`, then back to idle for the next one.
    void dictate()
    {
        speak();
        ASSERT_TRUE(waitUntil(
            [&]() { return std::holds_alternative<DictationOrchestrator::Idle>(orchestrator->state()); }, 5s));
    }

    /// The launch with the stored session `tas_0`, until its history fetch has been answered.
    AccountSessionService &launchSignedIn()
    {
        account.storeSession();
        auto &service = account.attach();
        waitUntil([&]() { return sync->lastFetchAt().has_value(); });
        return service;
    }

    /// The services stop taking `tas` before it expires (its refresh token stays good).
    void endEarly(const QString &tas)
    {
        api.revokeSession(tas);
        endedEarly.insert(tas);
    }

    [[nodiscard]] qsizetype refreshes() const
    {
        return account.identity.requestsTo(QStringLiteral("/api/app-sessions/refresh")).size();
    }

    /// The bearers that went to `path`, in order.
    [[nodiscard]] QList<QByteArray> bearersTo(const QString &path) const
    {
        QList<QByteArray> bearers;
        for (const auto &request : api.requestsTo(path))
            bearers.append(request.header("Authorization"));
        return bearers;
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
    NetworkReachabilityService reachability { std::make_unique<platform::FakePathMonitor>() };
    VocabularyStore vocabulary;
    AudioLevelMeter meter;
    NoReports reports;
    ClipboardPasteboard pasteboard;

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
    QSet<QString> endedEarly;
};

} // namespace

TEST_F(SignedInCloudTest, SignInThenDictateCarriesTheSessionAndSignOutStopsIt)
{
    auto &service = account.attach();
    api.setTranscript(QStringLiteral("first words"));
    ASSERT_TRUE(runTask(service.signIn(trelvo::OAuthDriver::ProviderHint::google)));
    AccountHarness::settle();
    ASSERT_EQ(service.trelvoAccountID(), QStringLiteral("ta_1"));

    // Signing in fetched the history once, with the session.
    ASSERT_TRUE(waitUntil([&]() { return sync->lastFetchAt().has_value(); }));
    ASSERT_EQ(api.requestsTo(FakeProductApi::dictationsPath).size(), 1);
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

    const auto sentBefore = api.requests().size();
    api.setTranscript(QStringLiteral("after sign-out"));
    dictate();
    runTask(sync->fetchAll());
    // Only the transcription request went out, and without credentials; nothing was synchronised.
    ASSERT_EQ(api.requests().size(), sentBefore + 1);
    const RawHttpRequest &last = api.requests().last();
    EXPECT_EQ(last.target, FakeProductApi::transcribePath.toUtf8());
    EXPECT_TRUE(sessionHeadersOf(last).isEmpty());
    EXPECT_EQ(api.unauthorizedCount(), 1);
    EXPECT_EQ(api.records(QStringLiteral("ta_1")).size(), 1);

    // Nothing was ever sent twice.
    EXPECT_TRUE(allDistinct(api.requests(), [](const RawHttpRequest &r) { return r.raw; }));
    EXPECT_EQ(api.requestsTo(FakeProductApi::transcribePath).size(), 2);
    EXPECT_EQ(account.identity.requestsTo(QStringLiteral("/api/app-sessions/exchange")).size(), 1);
    EXPECT_TRUE(allDistinct(account.identity.requests(),
        [](const FakeIdentityService::Request &r) { return r.method + r.path.toUtf8() + r.body + r.header("DPoP"); }));
}

TEST_F(SignedInCloudTest, HistoryIsFetchedOnceTheRestoredSessionIsPublishedAndAfterEachSignIn)
{
    account.storeSession();
    FakeProductApi::Record remote;
    remote.transcript = QStringLiteral("from the laptop");
    remote.durationSeconds = 2.0;
    remote.createdAt = QStringLiteral("2024-05-01T12:00:00Z");
    remote.deviceLabel = QStringLiteral("Laptop");
    api.addRecord(QStringLiteral("ta_1"), remote);

    // The launch: attaching starts the restore; the fetch waits for the session it publishes.
    auto &service = account.attach();
    ASSERT_TRUE(waitUntil([&]() { return !history->items().isEmpty(); }));
    EXPECT_EQ(history->items().front().text, QStringLiteral("from the laptop"));
    auto lists = api.requestsTo(FakeProductApi::dictationsPath);
    ASSERT_EQ(lists.size(), 1);
    EXPECT_EQ(sessionHeadersOf(lists.first()), kSessionHeaders);
    EXPECT_EQ(api.unauthorizedCount(), 0);

    // Signed out and in again: fetched again.
    runTask(service.signOutAndWait());
    ASSERT_TRUE(runTask(service.signIn(trelvo::OAuthDriver::ProviderHint::email)));
    AccountHarness::settle();
    ASSERT_TRUE(waitUntil([&]() { return api.requestsTo(FakeProductApi::dictationsPath).size() == 2; }));
    EXPECT_EQ(sessionHeadersOf(api.requestsTo(FakeProductApi::dictationsPath).last()), kSessionHeaders);
}

TEST_F(SignedInCloudTest, ASessionCloseToItsEndIsRefreshedBeforeTheDictationIsSent)
{
    auto &service = launchSignedIn();
    ASSERT_EQ(refreshes(), 0);
    // Time passed: the session now ends in 47 hours.
    account.storeSession(QStringLiteral("tas_0"), QStringLiteral("stored@example.test"), QStringLiteral("ta_1"), 47h);

    api.setTranscript(QStringLiteral("still signed in"));
    dictate();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("still signed in"));
    // One refresh, before the request: the clip went out once, with the new session.
    EXPECT_EQ(refreshes(), 1);
    EXPECT_EQ(bearersTo(FakeProductApi::transcribePath), QList<QByteArray> { "Bearer tas_1" });
    EXPECT_EQ(api.unauthorizedCount(), 0);
    // The new session lasts: the push after it needed no refresh of its own.
    ASSERT_TRUE(waitUntil([&]() { return history->items().front().remoteID.has_value(); }));
    EXPECT_EQ(refreshes(), 1);
    EXPECT_EQ(service.authorizationHeaders().first().second, QStringLiteral("Bearer tas_1"));
}

TEST_F(SignedInCloudTest, ASessionTheServicesEndedEarlyIsRecoveredOnceAndTheDictationGoesThrough)
{
    auto &service = launchSignedIn();
    endEarly(QStringLiteral("tas_0"));

    api.setTranscript(QStringLiteral("after the refresh"));
    speak();
    ASSERT_TRUE(std::holds_alternative<DictationOrchestrator::Completed>(orchestrator->state()));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("after the refresh"));
    // Refused once, refreshed once, resent once with the new session.
    EXPECT_EQ(refreshes(), 1);
    EXPECT_EQ(bearersTo(FakeProductApi::transcribePath), (QList<QByteArray> { "Bearer tas_0", "Bearer tas_1" }));
    EXPECT_EQ(api.unauthorizedCount(), 1);
    EXPECT_EQ(service.trelvoAccountID(), QStringLiteral("ta_1"));
    // The pushed record went with the new session straight away.
    ASSERT_TRUE(waitUntil([&]() { return history->items().front().remoteID.has_value(); }));
    EXPECT_EQ(bearersTo(FakeProductApi::dictationsPath).last(), QByteArray("Bearer tas_1"));
    EXPECT_EQ(refreshes(), 1);
    EXPECT_EQ(api.unauthorizedCount(), 1);
}

TEST_F(SignedInCloudTest, ASessionThatCannotBeRenewedSignsOutAndTheHudAndStatusWindowSaySo)
{
    auto &service = launchSignedIn();
    endEarly(QStringLiteral("tas_0"));
    // The identity service no longer knows the refresh token either.
    account.identity.currentRefreshToken = QStringLiteral("rt_elsewhere");

    platform::RecordingSystemLog systemLog;
    RecordingHUDView hud({ orchestrator.get(), &meter, &scheduler, &clock, []() { return true; } });
    MenuBarView statusWindow(
        { orchestrator.get(), history.get(), &meter, &pasteboard, &scheduler, &clock, &systemLog, {} });
    speak();
    const QString sentence = QStringLiteral("Your session ended. Sign in again in Settings.");
    ASSERT_TRUE(std::holds_alternative<DictationOrchestrator::Failed>(orchestrator->state()));
    EXPECT_EQ(std::get<DictationOrchestrator::Failed>(orchestrator->state()).message, sentence);
    EXPECT_EQ(hud.label(), sentence);
    EXPECT_EQ(statusWindow.stateText(), sentence);

    // One refused refresh, no resend, and the app is signed out.
    EXPECT_EQ(refreshes(), 1);
    EXPECT_EQ(api.requestsTo(FakeProductApi::transcribePath).size(), 1);
    AccountHarness::settle();
    EXPECT_FALSE(service.trelvoAccountID().has_value());
    EXPECT_FALSE(account.storedSession());
    EXPECT_TRUE(service.authorizationHeaders().isEmpty());
}

TEST_F(SignedInCloudTest, RequestsRefusedTogetherShareOneRefreshAndEachIsResentOnce)
{
    FakeProductApi::Record first;
    first.transcript = QStringLiteral("to delete");
    first.durationSeconds = 1.0;
    first.createdAt = QStringLiteral("2024-05-01T12:00:00Z");
    FakeProductApi::Record second = first;
    second.transcript = QStringLiteral("to star");
    api.addRecord(QStringLiteral("ta_1"), first);
    api.addRecord(QStringLiteral("ta_1"), second);
    auto &service = launchSignedIn();
    const auto records = api.records(QStringLiteral("ta_1"));
    ASSERT_EQ(records.size(), 2);

    // The diagnostic report goes to the identity service, which ends the session there too.
    account.identity.setHandler(QStringLiteral("/diagnostics"), [this](const FakeIdentityService::Request &request) {
        const QString bearer = QString::fromUtf8(request.header("Authorization")).remove(QStringLiteral("Bearer "));
        if (endedEarly.contains(bearer))
            return FakeIdentityService::Reply { 401, R"({"error":"invalid_token"})", {}, 0 };
        return FakeIdentityService::Reply { 201, R"({"short_code":"QX7-42"})", {}, 0 };
    });
    platform::RecordingSystemLog systemLog;
    DiagnosticLogBuffer logBuffer({ &defaults, &clock, &systemLog, nullptr });
    DiagnosticUploader::Dependencies uploaderDeps;
    uploaderDeps.network = &network;
    uploaderDeps.defaults = &defaults;
    uploaderDeps.clock = &clock;
    uploaderDeps.bundle = &bundle;
    uploaderDeps.logBuffer = &logBuffer;
    uploaderDeps.identityBase = account.identity.baseUrl();
    uploaderDeps.sessionToken = AccountWiring::sessionToken(service);
    uploaderDeps.sessionAccount = AccountWiring::sessionAccount(service);
    uploaderDeps.renewal = AccountWiring::sessionRenewal(service);
    uploaderDeps.osVersion = []() { return QStringLiteral("Debian 12"); };
    DiagnosticUploader uploader(uploaderDeps);

    endEarly(QStringLiteral("tas_0"));
    // The refresh waits until every request has been refused.
    account.identity.hold(QStringLiteral("/api/app-sessions/refresh"));
    const auto sentBefore = api.requests().size();
    std::optional<QString> transcript;
    std::optional<QString> code;
    std::optional<bool> starred;
    bool fetched = false;
    bool deleted = false;
    auto run = [](auto task, auto &out) -> QCoro::Task<void> { out = co_await std::move(task); };
    auto runVoid = [](QCoro::Task<> task, bool &out) -> QCoro::Task<void> {
        co_await std::move(task);
        out = true;
    };
    auto transcribe = [](TranscriptionService &client) -> QCoro::Task<QString> {
        co_return (co_await client.transcribe(QByteArray(64, 'x'), std::nullopt, false)).text;
    };
    api.setTranscript(QStringLiteral("together"));
    (void)run(transcribe(*transcription), transcript);
    (void)run(uploader.uploadManual(), code);
    (void)run(sync->setFavorite(records.last().id, true), starred);
    (void)runVoid(sync->fetchAll(), fetched);
    (void)runVoid(sync->deleteRemote(records.first().id), deleted);
    ASSERT_TRUE(waitUntil([&]() { return api.unauthorizedCount() == 4 && account.identity.heldCount() >= 1; }))
        << api.unauthorizedCount();
    ASSERT_TRUE(waitUntil([&]() { return account.identity.requestsTo(QStringLiteral("/diagnostics")).size() == 1; }));
    account.identity.release();

    ASSERT_TRUE(waitUntil([&]() { return transcript && code && starred && fetched && deleted; }));
    EXPECT_EQ(refreshes(), 1);
    EXPECT_EQ(transcript, QStringLiteral("together"));
    EXPECT_EQ(code, QStringLiteral("QX7-42"));
    EXPECT_EQ(starred, true);
    // Each request went out twice: refused with the old session, taken with the new one.
    const QList<QByteArray> twice { "Bearer tas_0", "Bearer tas_1" };
    QMap<QByteArray, QList<QByteArray>> bearersByRequest;
    for (const auto &request : api.requests().mid(sentBefore))
        bearersByRequest[request.method + ' ' + request.target].append(request.header("Authorization"));
    EXPECT_EQ(bearersByRequest.size(), 4) << "transcription, list, delete and favourite";
    for (auto it = bearersByRequest.cbegin(); it != bearersByRequest.cend(); ++it)
        EXPECT_EQ(it.value(), twice) << it.key().constData();
    QList<QByteArray> reports;
    for (const auto &request : account.identity.requestsTo(QStringLiteral("/diagnostics")))
        reports.append(request.header("Authorization"));
    EXPECT_EQ(reports, twice);
    EXPECT_EQ(api.records(QStringLiteral("ta_1")).size(), 1);
    EXPECT_TRUE(api.records(QStringLiteral("ta_1")).first().favorite);
}

TEST_F(SignedInCloudTest, ALaunchWithASessionTheServicesEndedFetchesTheHistoryOnceRenewed)
{
    account.storeSession();
    endEarly(QStringLiteral("tas_0"));
    // The identity service refuses it too; its refresh token is still good.
    account.identity.currentTas = QStringLiteral("tas_ended");
    FakeProductApi::Record remote;
    remote.transcript = QStringLiteral("from the laptop");
    remote.durationSeconds = 2.0;
    remote.createdAt = QStringLiteral("2024-05-01T12:00:00Z");
    api.addRecord(QStringLiteral("ta_1"), remote);

    // No History pane is opened: the launch's own fetch brings the record.
    auto &service = account.attach();
    ASSERT_TRUE(waitUntil([&]() { return !history->items().isEmpty(); }));
    EXPECT_EQ(history->items().front().text, QStringLiteral("from the laptop"));
    EXPECT_EQ(service.trelvoAccountID(), QStringLiteral("ta_1"));
    // Once no fetch runs any more: one refresh, and the list was asked for once with the renewed
    // session after the refused one.
    ASSERT_TRUE(waitUntil([&]() { return !sync->isFetching(); }));
    AccountHarness::settle();
    EXPECT_EQ(refreshes(), 1);
    EXPECT_EQ(bearersTo(FakeProductApi::dictationsPath), (QList<QByteArray> { "Bearer tas_0", "Bearer tas_1" }));
}

TEST_F(SignedInCloudTest, TheRestoredSessionIsInUseWhileItIsStillBeingCheckedOnline)
{
    // A headless launch dictates at once: the stored session must already be published while
    // the identity service has not yet answered the online check.
    account.storeSession();
    account.identity.hold(QStringLiteral("/api/app-data-token"));
    auto &service = *account.service;
    service.attach(account.bridge.get());
    ASSERT_TRUE(waitUntil([&]() { return account.identity.heldCount() == 1; }));
    ASSERT_TRUE(waitUntil([&]() { return service.trelvoAccountID().has_value(); }))
        << "signed in only after the online check";

    api.setTranscript(QStringLiteral("first thing"));
    dictate();
    EXPECT_EQ(account.identity.heldCount(), 1) << "the check was still out";
    const auto transcribed = api.requestsTo(FakeProductApi::transcribePath);
    ASSERT_EQ(transcribed.size(), 1);
    EXPECT_EQ(sessionHeadersOf(transcribed.first()), kSessionHeaders);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("first thing"));
    account.identity.release();
}

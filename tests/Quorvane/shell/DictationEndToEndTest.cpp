// One whole dictation through the real services the app wires together: the key monitor, audio
// capture and conversion, the transcription client against a loopback server, the vocabulary,
// the clipboard and the history. Only the desktop facilities underneath are fakes.
#include "Quorvane/diagnostics/DictationReportTrigger.h"
#include "Quorvane/dictation/AudioCaptureService.h"
#include "Quorvane/dictation/AudioLevelMeter.h"
#include "Quorvane/dictation/ClipboardPasteboard.h"
#include "Quorvane/dictation/DictationCaptureAdapter.h"
#include "Quorvane/dictation/DictationKeyMonitorAdapter.h"
#include "Quorvane/dictation/DictationOrchestrator.h"
#include "Quorvane/dictation/DictationReachabilityAdapter.h"
#include "Quorvane/dictation/GlobeKeyMonitor.h"
#include "Quorvane/dictation/HotkeyChoice.h"
#include "Quorvane/dictation/NetworkReachabilityService.h"
#include "Quorvane/dictation/TranscriptionAdapter.h"
#include "Quorvane/dictation/TranscriptionService.h"
#include "Quorvane/dictation/VocabularyStore.h"
#include "Quorvane/history/TranscriptHistory.h"
#include "Quorvane/shell/HistorySinkAdapter.h"
#include "platform/fake/FakeAudioInput.h"
#include "platform/fake/FakeBundleInfo.h"
#include "platform/fake/FakeKeyEventSource.h"
#include "platform/fake/FakeMicrophoneAuthorization.h"
#include "platform/fake/FakePathMonitor.h"
#include "platform/fake/FakeTime.h"
#include "platform/fake/FakeUptimeClock.h"
#include "platform/fake/InMemoryDefaults.h"
#include "platform/linux/CurlHttpTransport.h"
#include "platform/linux/QtScheduler.h"
#include "tests/support/RawHttpCaptureServer.h"
#include "tests/support/RunTask.h"
#include "tests/support/TempDir.h"
#include "tests/support/ToneBuffer.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QtEndian>

#include <cmath>

using namespace quorvane;
using namespace std::chrono_literals;

namespace {

class CountingReports final : public DictationReportTrigger
{
public:
    void noteDictationFailure() override { ++failures; }
    void resetDictationFailures() override { failures = 0; }
    int failures = 0;
};

} // namespace

class DictationEndToEndTest : public quorvane::test::TempDirTest
{
protected:
    platform::InMemoryDefaults defaults;
    // Virtual wall time for the hold length; timers run on the real event loop.
    platform::FakeTime clock;
    platform::QtScheduler scheduler;
    test::RawHttpCaptureServer server;
    platform::CurlHttpTransport network;
    platform::FakeBundleInfo bundle;

    platform::FakeKeyEventSource keys;
    platform::FakeAudioInput audio;
    platform::FakeMicrophoneAuthorization microphone;
    platform::FakeUptimeClock uptime;
};

TEST_F(DictationEndToEndTest, HeldKeyRecordsTranscribesCorrectsCopiesAndSaves)
{
    server.setReply({ 200, R"({"text":"ship it to kuber netties today"})" });

    auto pathMonitor = std::make_unique<platform::FakePathMonitor>();
    NetworkReachabilityService reachability(std::move(pathMonitor));
    VocabularyStore vocabulary;
    vocabulary.add(QStringLiteral("kuber netties"), QStringLiteral("Kubernetes"));
    TranscriptHistory history(defaults, clock, path());
    AudioLevelMeter meter;
    AudioCaptureService capture(meter, audio, microphone, uptime);
    GlobeKeyMonitor monitor(keys);
    monitor.setHotkey(HotkeyChoice::rightOption);
    TranscriptionService transcription(
        &network, server.baseUrl(), []() { return AuthorizationHeaders {}; },
        []() { return QStringLiteral("DEVICE-1"); }, bundle);

    DictationCaptureAdapter captureAdapter(capture);
    DictationKeyMonitorAdapter keyAdapter(monitor);
    DictationReachabilityAdapter reachabilityAdapter(reachability);
    TranscriptionAdapter transcriber(transcription);
    HistorySinkAdapter historySink(history);
    CountingReports reports;
    ClipboardPasteboard pasteboard;
    QVariantList events;
    DictationOrchestrator orchestrator({ &captureAdapter, &keyAdapter, &transcriber, &vocabulary, &historySink,
        &reachabilityAdapter, &reports, &pasteboard, &clock, &scheduler,
        [&events](const QString &event, const QVariantMap &) { events.append(event); } });
    ASSERT_TRUE(orchestrator.start().hasValue());

    const quint64 mask = hotkeyFlagMask(HotkeyChoice::rightOption);
    keys.flagsChanged(mask);
    ASSERT_TRUE(test::waitUntil([&]() { return audio.isRunning(); }));
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(audio.push(test::toneBuffer()));
        uptime.advanceMilliseconds(100);
    }
    // Held past the hands-free threshold, then released.
    clock.advance(1s);
    keys.flagsChanged(0);

    ASSERT_TRUE(test::waitUntil([&]() {
        return std::holds_alternative<DictationOrchestrator::Completed>(orchestrator.state());
    })) << "state index "
        << orchestrator.state().index();
    const auto completed = std::get<DictationOrchestrator::Completed>(orchestrator.state());
    EXPECT_EQ(completed.text, QStringLiteral("ship it to Kubernetes today"));
    EXPECT_TRUE(completed.copiedToClipboard);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("ship it to Kubernetes today"));

    ASSERT_EQ(history.items().size(), 1);
    EXPECT_EQ(history.items().front().text, QStringLiteral("ship it to Kubernetes today"));
    EXPECT_GT(history.items().front().durationSeconds, 0.3);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.front().target, TranscriptionService::endpointPath.toUtf8());
    EXPECT_EQ(requests.front().header("X-Device-Id"), QByteArray("DEVICE-1"));
    // The clip went out as a 16 kHz mono 16-bit WAV.
    const qsizetype riff = requests.front().body.indexOf("RIFF");
    ASSERT_GE(riff, 0);
    const QByteArray wav = requests.front().body.mid(riff, 44);
    EXPECT_EQ(wav.mid(8, 4), QByteArray("WAVE"));
    EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 24), 16000u);
    EXPECT_EQ(qFromLittleEndian<quint16>(wav.constData() + 22), 1u);
    EXPECT_EQ(qFromLittleEndian<quint16>(wav.constData() + 34), 16u);
    EXPECT_TRUE(events.contains(QStringLiteral("dictation_completed")));
    EXPECT_EQ(reports.failures, 0);
}

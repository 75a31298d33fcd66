/*
 * Checks the adapters that present the concrete audio capture, globe-key monitor and network
 * reachability services through the orchestrator's interfaces, each driven by a fake platform
 * source. Failures must come back as DictationError values carrying both a readable sentence and a
 * case-style debug string.
 */
#include "Quorvane/dictation/AudioCaptureService.h"
#include "Quorvane/dictation/AudioLevelMeter.h"
#include "Quorvane/dictation/DictationCaptureAdapter.h"
#include "Quorvane/dictation/DictationKeyMonitorAdapter.h"
#include "Quorvane/dictation/DictationReachabilityAdapter.h"
#include "Quorvane/dictation/GlobeKeyMonitor.h"
#include "platform/fake/FakeAudioInput.h"
#include "platform/fake/FakeKeyEventSource.h"
#include "platform/fake/FakeMicrophoneAuthorization.h"
#include "platform/fake/FakePathMonitor.h"
#include "platform/fake/FakeUptimeClock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

using namespace quorvane;

TEST(DictationAdapters, CaptureErrorsReachTheOrchestratorAsSentencesWithTheirCase)
{
    AudioLevelMeter meter;
    platform::FakeAudioInput input;
    // 16 kHz mono 16-bit input is 32000 bytes per second, which fixes the clip's duration and size
    // below.
    input.setInputFormat({ 16000, 1, platform::SampleFormat::int16 });
    platform::FakeMicrophoneAuthorization microphone;
    platform::FakeUptimeClock uptime;
    AudioCaptureService capture(meter, input, microphone, uptime);
    DictationCaptureAdapter adapter(capture);

    input.setStartError(QStringLiteral("device busy"));
    const auto failed = adapter.start();
    ASSERT_FALSE(failed.hasValue());
    EXPECT_EQ(failed.error().description, QStringLiteral("Audio engine failed to start: device busy"));
    EXPECT_EQ(failed.error().debugDescription, QStringLiteral("engineStartFailed(device busy)"));

    // Clearing the error lets the same adapter start afterwards, so a failed start leaves it
    // reusable.
    input.setStartError({});
    ASSERT_TRUE(adapter.start().hasValue());
    EXPECT_TRUE(adapter.isRecording());
    // 3200 bytes at 32000 bytes per second give 0.1 s; the WAV holds those 3200 bytes plus a
    // 44-byte header, 3244 in all.
    input.push(QByteArray(3200, '\0'));
    const auto clip = adapter.stop();
    ASSERT_TRUE(clip);
    EXPECT_DOUBLE_EQ(clip->duration, 0.1);
    EXPECT_EQ(clip->wav.size(), 3244);
    // A second stop finds nothing recording and returns no clip.
    EXPECT_FALSE(adapter.stop());
}

TEST(DictationAdapters, KeyMonitorHandlersAndPermissionFailure)
{
    platform::FakeKeyEventSource source;
    GlobeKeyMonitor monitor(source);
    DictationKeyMonitorAdapter adapter(monitor);
    int downs = 0;
    // The handler ignores the Command flag; only the count of press-downs matters here.
    adapter.setOnPressDown([&](bool) { ++downs; });

    source.setRefuseTaps(true);
    const auto refused = adapter.start();
    ASSERT_FALSE(refused.hasValue());
    EXPECT_EQ(refused.error().debugDescription, QStringLiteral("permissionRequired"));

    source.setRefuseTaps(false);
    ASSERT_TRUE(adapter.start().hasValue());
    // The secondaryFn flag alone counts as a globe press; events are pumped before counting so
    // that delivery through the event loop is included.
    source.flagsChanged(platform::KeyFlags::secondaryFn);
    QCoreApplication::processEvents();
    EXPECT_EQ(downs, 1);
}

TEST(DictationAdapters, ReachabilityReadsTheService)
{
    // A raw pointer is kept before ownership moves into the service, so the test can still push
    // path updates.
    auto monitor = std::make_unique<platform::FakePathMonitor>();
    auto *path = monitor.get();
    NetworkReachabilityService service(std::move(monitor));
    DictationReachabilityAdapter adapter(service);
    // The fake path starts online, so the adapter reads true until the update.
    EXPECT_TRUE(adapter.isOnline());
    path->update(false);
    QCoreApplication::processEvents();
    EXPECT_FALSE(adapter.isOnline());
}

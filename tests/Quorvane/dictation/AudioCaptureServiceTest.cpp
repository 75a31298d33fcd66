/*
 * Exercises AudioCaptureService against a fake input, a fake microphone authorization and a fake
 * uptime clock, so each test sets the buffers, the permission answers and the elapsed time. start
 * checks permission, then the device format, then the engine, and throws a CaptureError of the
 * matching kind. Pushed buffers are converted and kept, and stop turns them into a WAV clip with
 * its duration and peak, or into nothing. Levels reach the AudioLevelMeter through the event loop,
 * at most once per 40 ms of uptime, which is why tests call processEvents before reading the
 * meter. The last test uses the real Qt input on a machine with no microphone.
 */
#include "Quorvane/dictation/AudioCaptureService.h"
#include "Quorvane/dictation/AudioLevelMeter.h"
#include "platform/fake/FakeAudioInput.h"
#include "platform/fake/FakeMicrophoneAuthorization.h"
#include "platform/fake/FakeUptimeClock.h"
#include "platform/linux/QtAudioInput.h"
#include "platform/linux/SteadyUptimeClock.h"
#include "tests/support/RunTask.h"

#include <gtest/gtest.h>

#include <QAudioDevice>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QtEndian>

#include <cmath>
#include <thread>

using namespace quorvane;
using platform::AudioFormat;
using platform::SampleFormat;
using Kind = AudioCaptureService::CaptureError::Kind;
using MicStatus = platform::MicrophoneAuthorization::Status;

namespace {

// Packs each value as a little-endian 16-bit sample, the byte order the WAV data holds, so clip
// bytes can be compared directly.
QByteArray int16Samples(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values) {
        const qint16 s = qToLittleEndian(qint16(v));
        out.append(reinterpret_cast<const char *>(&s), 2);
    }
    return out;
}

// Makes `frames` copies of one sample. For example, constant(1000, 8000) is 16,000 bytes, half a
// second at 16 kHz mono.
QByteArray constant(int value, int frames)
{
    return int16Samples({ value }).repeated(frames);
}

class AudioCaptureServiceTest : public ::testing::Test
{
protected:
    // The device format equals the capture target, so the service's conversion passes the bytes
    // through and clip data can be compared byte for byte.
    void SetUp() override { input.setInputFormat({ 16000, 1, SampleFormat::int16 }); }

    // Runs start and returns the kind of error it threw. When nothing is thrown, the failure is
    // recorded and alreadyRecording is returned only so that the caller has a value to compare.
    Kind startError()
    {
        try {
            capture.start();
        } catch (const AudioCaptureService::CaptureError &error) {
            return error.kind();
        }
        ADD_FAILURE() << "start() did not throw";
        return Kind::alreadyRecording;
    }

    AudioLevelMeter meter;
    platform::FakeAudioInput input;
    platform::FakeMicrophoneAuthorization microphone;
    platform::FakeUptimeClock uptime;
    // Declared last, so it is built after, and destroyed before, the meter, input, microphone and
    // clock it is given.
    AudioCaptureService capture { meter, input, microphone, uptime };
};

} // namespace

TEST_F(AudioCaptureServiceTest, RecordsAndHandsBackAWavClip)
{
    EXPECT_FALSE(capture.stop()); // nothing running: nothing, and nothing changes
    // No start reached the fake input either.
    EXPECT_EQ(input.starts(), 0);

    capture.start();
    EXPECT_TRUE(capture.isRecording());
    EXPECT_EQ(input.startedFormat(), (AudioFormat { 16000, 1, SampleFormat::int16 }));
    // The service asks the input for 4096-frame buffers in the target format.
    EXPECT_EQ(input.framesPerBuffer(), 4096);

    // Buffers arrive on another thread, as from the capture thread.
    std::thread feeder([&]() {
        input.push(constant(1000, 8000));
        input.push(constant(-2000, 8000));
    });
    // Joining before stop makes sure both buffers have been delivered.
    feeder.join();

    const auto clip = capture.stop();
    ASSERT_TRUE(clip);
    EXPECT_FALSE(capture.isRecording());
    EXPECT_FALSE(input.isRunning());
    // Two 8000-frame buffers at 2 bytes per frame give 32,000 bytes of PCM plus the 44-byte
    // header. 16,000 frames at 16 kHz is 1.0 s.
    EXPECT_EQ(clip->wav.size(), 32044);
    EXPECT_EQ(clip->wav.mid(44), constant(1000, 8000) + constant(-2000, 8000));
    EXPECT_DOUBLE_EQ(clip->duration, 1.0);
    // The peak is the largest magnitude seen, |-2000|, divided by 32767.
    EXPECT_DOUBLE_EQ(clip->peakMagnitude, 2000 / 32767.0);

    QCoreApplication::processEvents();
    // Twelve values of 0.08 is the meter's resting window.
    EXPECT_EQ(meter.samples(), QList<double>(12, 0.08)); // reset after the stop
    // A second stop finds nothing running.
    EXPECT_FALSE(capture.stop());
}

TEST_F(AudioCaptureServiceTest, StartWhileRecordingDiscardsTheRunningRecording)
{
    capture.start();
    input.push(constant(30000, 1600));
    // The second start restarts the input and drops the 30000-level buffer, so neither its bytes
    // nor its peak reach the clip.
    capture.start();
    EXPECT_EQ(input.starts(), 2);
    input.push(constant(100, 1600));
    const auto clip = capture.stop();
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->wav.mid(44), constant(100, 1600));
    EXPECT_DOUBLE_EQ(clip->peakMagnitude, 100 / 32767.0);
}

TEST_F(AudioCaptureServiceTest, NoConvertedAudioGivesNoClip)
{
    capture.start();
    input.push(QByteArray(1, '\x7f')); // not even one frame
    // One byte is half an int16 frame, so no PCM is kept and stop returns nothing rather than an
    // empty WAV.
    EXPECT_FALSE(capture.stop());
    EXPECT_FALSE(capture.isRecording());
}

// A recording too long for one clip ends as "no clip": nothing may be thrown into the key
// handler that stops it.
TEST_F(AudioCaptureServiceTest, RecordingLongerThanTheLongestClipGivesNoClip)
{
    // At 2 bytes per frame the limit is 1,600 frames.
    capture.setMaxClipBytes(3200);
    capture.start();
    input.push(constant(1000, 1000)); // 2000 bytes: kept
    EXPECT_TRUE(capture.stop().has_value());

    capture.start();
    input.push(constant(1000, 2000)); // 4000 bytes: too long
    std::optional<AudioCaptureService::Clip> clip;
    // stop must return nothing instead of throwing, and must still leave the service idle.
    EXPECT_NO_THROW(clip = capture.stop());
    EXPECT_FALSE(clip.has_value());
    EXPECT_FALSE(capture.isRecording());
}

TEST_F(AudioCaptureServiceTest, StartFailuresAreClearErrorsAndLeaveItIdle)
{
    struct Case {
        const char *name;
        MicStatus mic;
        AudioFormat format;
        QString engineError;
        Kind expected;
    } cases[] = {
        { "never asked", MicStatus::notDetermined, { 16000, 1, SampleFormat::int16 }, {},
            Kind::microphonePermissionDenied },
        { "denied", MicStatus::denied, { 16000, 1, SampleFormat::int16 }, {}, Kind::microphonePermissionDenied },
        { "restricted", MicStatus::restricted, { 16000, 1, SampleFormat::int16 }, {},
            Kind::microphonePermissionDenied },
        { "no device", MicStatus::authorized, { 0, 0, SampleFormat::unknown }, {}, Kind::noInputDevice },
        { "unreadable format", MicStatus::authorized, { 48000, 2, SampleFormat::unknown }, {},
            Kind::formatUnavailable },
        { "engine", MicStatus::authorized, { 48000, 2, SampleFormat::float32 }, QStringLiteral("busy"),
            Kind::engineStartFailed },
    };
    for (const auto &c : cases) {
        // The fixture's fakes keep their settings across iterations, so every case sets all three.
        microphone.setStatus(c.mic);
        input.setInputFormat(c.format);
        input.setStartError(c.engineError);
        const int startsBefore = input.starts();
        // The cases show the order of the checks. Any status other than authorized fails before
        // the format is read. A zero format means no device. An unknown sample format means no
        // converter. Only after all that is the engine started.
        EXPECT_EQ(startError(), c.expected) << c.name;
        EXPECT_FALSE(capture.isRecording()) << c.name;
        EXPECT_FALSE(input.isRunning()) << c.name;
        // Only the engine case reaches the input's start; every earlier failure stops before it.
        EXPECT_EQ(input.starts() - startsBefore, c.expected == Kind::engineStartFailed ? 1 : 0) << c.name;
        EXPECT_EQ(microphone.prompts(), 0) << c.name; // start never prompts
    }
}

TEST(AudioCaptureError, Sentences)
{
    using E = AudioCaptureService::CaptureError;
    // Only engineStartFailed carries a detail, which is appended after its own prefix.
    EXPECT_EQ(E(Kind::engineStartFailed, QStringLiteral("The audio input device could not be opened.")).description(),
        QStringLiteral("Audio engine failed to start: The audio input device could not be opened."));
    EXPECT_EQ(E(Kind::alreadyRecording).description(), QStringLiteral("Already recording."));
    EXPECT_EQ(E(Kind::noInputDevice).description(), QStringLiteral("No audio input device available."));
    EXPECT_EQ(E(Kind::formatUnavailable).description(), QStringLiteral("Couldn't create the target audio format."));
    EXPECT_EQ(E(Kind::microphonePermissionDenied).description(),
        QStringLiteral("Microphone access was denied. Enable it in System Settings → Privacy & Security → "
                       "Microphone."));
}

TEST_F(AudioCaptureServiceTest, PeakLooksOnlyAtThinnedSamples)
{
    capture.start();
    // 512 frames: every second sample is inspected. The loud odd sample is not seen.
    QByteArray buffer = constant(0, 512);
    // Frame 3 (odd) holds 32000 and frame 4 (even) holds -32768, so the peak can only come from
    // frame 4.
    qToLittleEndian(qint16(32000), buffer.data() + 2 * 3);
    qToLittleEndian(qint16(-32768), buffer.data() + 2 * 4);
    input.push(buffer);
    const auto clip = capture.stop();
    ASSERT_TRUE(clip);
    EXPECT_DOUBLE_EQ(clip->peakMagnitude, 32768 / 32767.0); // just above 1
}

TEST_F(AudioCaptureServiceTest, LevelsArePublishedAtMostEvery40Milliseconds)
{
    capture.start();
    QCoreApplication::processEvents();

    input.push(constant(32767, 4096)); // full scale: level 1
    uptime.advanceMilliseconds(39);
    input.push(constant(0, 4096)); // within 40 ms: not published
    QCoreApplication::processEvents();
    // The last value is still 1.0 and samples[10] is still at rest, so the meter received exactly
    // one level: the silent buffer 39 ms later was dropped.
    EXPECT_DOUBLE_EQ(meter.samples().last(), 1.0);
    EXPECT_DOUBLE_EQ(meter.samples()[10], 0.08);

    uptime.advanceMilliseconds(1);
    input.push(constant(0, 4096)); // silence publishes 0; the meter decays
    QCoreApplication::processEvents();
    // Silence publishes 0, which the meter shows as the previous 1.0 times its decay factor of
    // 0.72.
    EXPECT_NEAR(meter.samples().last(), 0.72, 1e-12);

    // A quiet signal: level = max(rms x 3.2, 0.8 x peak).
    uptime.advanceMilliseconds(40);
    input.push(constant(3276, 4096));
    QCoreApplication::processEvents();
    const double v = 3276 / 32767.0;
    // Here rms and peak are both v ≈ 0.1, so the level is 3.2v ≈ 0.32, shaped to about 0.45. That
    // is below the decayed 0.72 × 0.72 = 0.5184, which the meter shows instead.
    EXPECT_NEAR(meter.samples().last(), std::max(std::pow(v * 3.2, 0.7), 0.72 * 0.72), 1e-9);

    // The 40 ms gate does not hide a buffer from the peak.
    uptime.advanceMilliseconds(1);
    input.push(constant(20000, 4096));
    // 1 ms after the last publication, this buffer is not published. The peak over the recording
    // is still the first buffer's 32767, which gives 1.0.
    EXPECT_DOUBLE_EQ(capture.stop()->peakMagnitude, 32767 / 32767.0);
}

TEST_F(AudioCaptureServiceTest, ConvertsDeviceAudioAndKeepsTheFilterTail)
{
    input.setInputFormat({ 48000, 2, SampleFormat::float32 });
    capture.start();
    // One second of 48 kHz stereo float32 is 48000 × 8 bytes.
    QByteArray second(48000 * 8, Qt::Uninitialized);
    auto *p = reinterpret_cast<float *>(second.data());
    for (int i = 0; i < 48000; ++i)
        p[2 * i] = p[2 * i + 1] = float(0.25 * std::sin(2 * 3.14159265358979 * 440 * i / 48000.0));
    // Fed in 4096-frame buffers; the last one is a partial piece of 48000 - 11 × 4096 = 2944
    // frames.
    for (qsizetype at = 0; at < second.size(); at += 4096 * 8)
        input.push(second.mid(at, 4096 * 8));
    const auto clip = capture.stop();
    ASSERT_TRUE(clip);
    // A duration near 1.0 s needs the converter's held-back tail to be added to the clip at stop.
    EXPECT_NEAR(clip->duration, 1.0, 0.001);
    // A peak near the sine's amplitude of 0.25 shows that downmixing and resampling keep its
    // level.
    EXPECT_NEAR(clip->peakMagnitude, 0.25, 0.01);
}

TEST_F(AudioCaptureServiceTest, PermissionIsAskedOnlyWhenUndecided)
{
    struct Case {
        MicStatus status;
        bool answer;
        bool expected;
        int prompts;
    } cases[] = {
        { MicStatus::authorized, false, true, 0 },
        { MicStatus::notDetermined, true, true, 1 },
        { MicStatus::notDetermined, false, false, 1 },
        { MicStatus::denied, true, false, 0 },
        { MicStatus::restricted, true, false, 0 },
    };
    for (const auto &c : cases) {
        // Each case gets a fresh fake and a fresh service, so prompt counts start at 0.
        platform::FakeMicrophoneAuthorization mic;
        mic.setStatus(c.status);
        mic.setAnswer(c.answer);
        AudioCaptureService service(meter, input, mic, uptime);
        // Only notDetermined prompts, and only then does the answer matter. authorized is granted
        // without asking, even when the answer would be no.
        EXPECT_EQ(test::runTask(service.requestPermissionIfNeeded()), c.expected) << int(c.status);
        EXPECT_EQ(mic.prompts(), c.prompts) << int(c.status);
    }
}

TEST(AudioCaptureOnThisMachine, MissingInputDeviceIsAClearErrorNotACrash)
{
    // Runs only where Qt reports no default input, because it needs the real missing-device path.
    if (!QMediaDevices::defaultAudioInput().isNull())
        GTEST_SKIP() << "this machine has an audio input";
    AudioLevelMeter meter;
    platform::QtAudioInput input;
    platform::FakeMicrophoneAuthorization microphone;
    platform::SteadyUptimeClock uptime;
    AudioCaptureService capture(meter, input, microphone, uptime);
    try {
        capture.start();
        FAIL() << "start() should throw";
    } catch (const AudioCaptureService::CaptureError &error) {
        EXPECT_EQ(error.kind(), Kind::noInputDevice);
    }
    EXPECT_FALSE(capture.isRecording());
    // Asking the backend to start anyway fails cleanly as well.
    const auto result = input.start({ 16000, 1, SampleFormat::int16 }, 4096, [](const char *, qsizetype) {});
    EXPECT_FALSE(result.started);
    EXPECT_FALSE(result.errorDescription.isEmpty());
    input.stop();
}

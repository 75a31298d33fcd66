// Conversion speed of the capture path and the main-thread cost of ending a long recording.
#include "Quorvane/dictation/AudioCaptureService.h"
#include "Quorvane/dictation/AudioFormatConverter.h"
#include "Quorvane/dictation/AudioLevelMeter.h"
#include "platform/fake/FakeAudioInput.h"
#include "platform/fake/FakeMicrophoneAuthorization.h"
#include "platform/fake/FakeUptimeClock.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cmath>
#include <cstring>

using namespace quorvane;
using platform::SampleFormat;

namespace {

// Builds `seconds` of 48 kHz stereo float32 audio with the same two tones as speechLike, at 8
// bytes per frame. For example, 60 s gives 2,880,000 frames and 23,040,000 bytes.
QByteArray floatStereoSpeechLike(int seconds)
{
    const int frames = 48000 * seconds;
    // Uninitialized is enough because the loop writes both floats of every frame.
    QByteArray out(qsizetype(frames) * 8, Qt::Uninitialized);
    auto *p = reinterpret_cast<float *>(out.data());
    for (int i = 0; i < frames; ++i) {
        const double t = i / 48000.0;
        const float v = float(0.3 * std::sin(2 * M_PI * 220 * t) + 0.1 * std::sin(2 * M_PI * 3100 * t));
        p[2 * i] = v;
        p[2 * i + 1] = v * 0.9f;
    }
    return out;
}

// Interleaved speech-like audio of `rate` in `format`: two tones, the right channel a little quieter.
QByteArray speechLike(const platform::AudioFormat &format, int seconds)
{
    const int frames = format.sampleRate * seconds;
    // The loop below writes channelCount samples of 2 or 4 bytes per frame, so it fills this
    // buffer only when bytesPerFrame matches that width.
    QByteArray out(qsizetype(frames) * format.bytesPerFrame(), Qt::Uninitialized);
    char *p = out.data();
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / format.sampleRate;
        const double v = 0.3 * std::sin(2 * M_PI * 220 * t) + 0.1 * std::sin(2 * M_PI * 3100 * t);
        for (int c = 0; c < format.channelCount; ++c) {
            const double sample = c == 0 ? v : v * 0.9;
            if (format.sampleFormat == SampleFormat::int16) {
                // The peak is 0.3 + 0.1 = 0.4 on the left channel, so samples stay within about
                // ±13,107 and never clip.
                const qint16 s = qint16(std::lround(sample * 32767));
                std::memcpy(p, &s, 2);
                p += 2;
            } else {
                const float f = float(sample);
                std::memcpy(p, &f, 4);
                p += 4;
            }
        }
    }
    return out;
}

// Seconds of audio converted per second of CPU: the multiple of real time. The capture tap
// hands over 4,096 frames at a time.
void convertAtRealTimeMultiple(benchmark::State &state, const platform::AudioFormat &format)
{
    const int seconds = 10;
    const QByteArray input = speechLike(format, seconds);
    // This is 32,768 bytes for 48 kHz stereo float and 16,384 bytes for int16.
    const qsizetype bufferBytes = 4096 * qsizetype(format.bytesPerFrame());
    for (auto _ : state) {
        // A fresh converter each iteration, so no state carries over between runs. flush() adds
        // whatever output the converter still holds at the end.
        auto converter = AudioFormatConverter::create(format);
        qsizetype produced = 0;
        // The last buffer is cut short. For example, 10 s at 44.1 kHz is 441,000 frames: 107 full
        // buffers and then 2,728 frames.
        for (qsizetype at = 0; at < input.size(); at += bufferBytes)
            produced += converter->convert(input.constData() + at, std::min(bufferBytes, input.size() - at)).size();
        produced += converter->flush().size();
        benchmark::DoNotOptimize(produced);
    }
    // This is the total audio seconds over all iterations, for example 10 × iterations. As a rate,
    // the counter is divided by the measured time, which gives the real-time multiple.
    state.counters["x_realtime"]
        = benchmark::Counter(double(seconds) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Convert48kStereoFloatTo16kMono(benchmark::State &state)
{
    convertAtRealTimeMultiple(state, { 48000, 2, SampleFormat::float32 });
}
BENCHMARK(BM_Convert48kStereoFloatTo16kMono)->Unit(benchmark::kMillisecond);

void BM_Convert44kStereoFloatTo16kMono(benchmark::State &state)
{
    convertAtRealTimeMultiple(state, { 44100, 2, SampleFormat::float32 });
}
BENCHMARK(BM_Convert44kStereoFloatTo16kMono)->Unit(benchmark::kMillisecond);

void BM_Convert48kStereoInt16To16kMono(benchmark::State &state)
{
    convertAtRealTimeMultiple(state, { 48000, 2, SampleFormat::int16 });
}
BENCHMARK(BM_Convert48kStereoInt16To16kMono)->Unit(benchmark::kMillisecond);

// stop() of a 60 s recording: draining, joining the chunks and building the WAV clip.
void BM_StopToClip60s(benchmark::State &state)
{
    AudioLevelMeter meter;
    platform::FakeAudioInput input;
    input.setInputFormat({ 48000, 2, SampleFormat::float32 });
    platform::FakeMicrophoneAuthorization microphone;
    platform::FakeUptimeClock uptime;
    AudioCaptureService capture(meter, input, microphone, uptime);
    const QByteArray minute = floatStereoSpeechLike(60);
    // 4096 frames of two float32 samples, matching floatStereoSpeechLike's layout.
    const qsizetype bufferBytes = 4096 * 8;
    for (auto _ : state) {
        // Starting and pushing a minute of buffers stays out of the timing, and pending events are
        // run before stop(), so only stop() is measured.
        state.PauseTiming();
        capture.start();
        for (qsizetype at = 0; at < minute.size(); at += bufferBytes)
            input.push(minute.mid(at, bufferBytes));
        QCoreApplication::processEvents();
        state.ResumeTiming();
        auto clip = capture.stop();
        benchmark::DoNotOptimize(clip);
        // Runs the events left after stop() outside the timing, so they are not counted in the
        // next iteration.
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StopToClip60s)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

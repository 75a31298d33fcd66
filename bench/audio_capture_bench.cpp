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

using namespace quorvane;
using platform::SampleFormat;

namespace {

QByteArray floatStereoSpeechLike(int seconds)
{
    const int frames = 48000 * seconds;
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

// Seconds of 48 kHz float stereo audio converted per second of CPU: the multiple of real time.
void BM_Convert48kStereoFloatTo16kMono(benchmark::State &state)
{
    const int seconds = 10;
    const QByteArray input = floatStereoSpeechLike(seconds);
    const qsizetype bufferBytes = 4096 * 8;
    for (auto _ : state) {
        auto converter = AudioFormatConverter::create({ 48000, 2, SampleFormat::float32 });
        qsizetype produced = 0;
        for (qsizetype at = 0; at < input.size(); at += bufferBytes)
            produced += converter->convert(input.constData() + at, std::min(bufferBytes, input.size() - at)).size();
        produced += converter->flush().size();
        benchmark::DoNotOptimize(produced);
    }
    state.counters["x_realtime"]
        = benchmark::Counter(double(seconds) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Convert48kStereoFloatTo16kMono)->Unit(benchmark::kMillisecond);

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
    const qsizetype bufferBytes = 4096 * 8;
    for (auto _ : state) {
        state.PauseTiming();
        capture.start();
        for (qsizetype at = 0; at < minute.size(); at += bufferBytes)
            input.push(minute.mid(at, bufferBytes));
        QCoreApplication::processEvents();
        state.ResumeTiming();
        auto clip = capture.stop();
        benchmark::DoNotOptimize(clip);
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StopToClip60s)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

/*
 * Turns interleaved PCM buffers into 16 kHz mono signed 16-bit little-endian bytes in three steps.
 * First, each frame is read as floats by a per-format reader and averaged to one mono sample.
 * Second, the mono samples go through the polyphase resampler. Third, takeOutput scales the float
 * output to int16. create decides once whether any work is needed: when rate, channel count and
 * format already match, no resampler exists and convert copies whole frames unchanged. m_out is
 * shared by convert and flush and is emptied by every takeOutput, so each call returns only
 * samples produced since the previous one.
 */
#include "Quorvane/dictation/AudioFormatConverter.h"

#include "Quorvane/dictation/PolyphaseResampler.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorvane {

using platform::AudioFormat;
using platform::SampleFormat;

namespace {

// Sample readers: one little-endian sample to a float in [-1, 1).
struct ReadUInt8 {
    static constexpr int size = 1;
    // Unsigned 8-bit samples are offset by 128: byte 0 gives -1, 128 gives 0 and 255 gives
    // 127/128, about 0.992.
    static float at(const char *p) { return (float(quint8(*p)) - 128.0f) / 128.0f; }
};
struct ReadInt16 {
    static constexpr int size = 2;
    static float at(const char *p) { return float(qFromLittleEndian<qint16>(p)) / 32768.0f; }
};
struct ReadInt32 {
    static constexpr int size = 4;
    // The division is done in double, so the 32-bit value is scaled at full precision and rounded
    // to float only once; for example 1073741824 gives exactly 0.5.
    static float at(const char *p) { return float(double(qFromLittleEndian<qint32>(p)) / 2147483648.0); }
};
struct ReadFloat32 {
    static constexpr int size = 4;
    static float at(const char *p)
    {
        float v;
        // memcpy reads the four bytes without needing the buffer to be aligned for float.
        std::memcpy(&v, p, sizeof v);
        return v;
    }
};

// Down-mixes by averaging the channels. Mono and stereo get their own loops: they are what
// microphones deliver, and the compiler keeps them tight.
template <typename Reader> void downmix(const char *data, qsizetype frames, int channels, float *out)
{
    constexpr int size = Reader::size;
    if (channels == 1) {
        for (qsizetype f = 0; f < frames; ++f)
            out[f] = Reader::at(data + f * size);
    } else if (channels == 2) {
        for (qsizetype f = 0; f < frames; ++f)
            out[f] = (Reader::at(data + 2 * f * size) + Reader::at(data + (2 * f + 1) * size)) * 0.5f;
    } else {
        for (qsizetype f = 0; f < frames; ++f) {
            // With c channels a frame spans c × size bytes; for 6-channel int16, frame f starts at
            // byte 12 × f.
            const char *frame = data + f * channels * size;
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c)
                sum += Reader::at(frame + c * size);
            out[f] = sum / float(channels);
        }
    }
}

// Scales by 32768 and clamps before rounding, so full scale saturates: 0.5 gives 16384, 1.0 gives
// 32768 clamped to 32767, and -1.2 gives -32768.
qint16 toInt16(float v)
{
    float scaled = v * 32768.0f;
    scaled = scaled < -32768.0f ? -32768.0f : scaled > 32767.0f ? 32767.0f : scaled;
    // Adding and taking away 1.5 × 2^23 rounds to the nearest whole number, halves to even.
    const float rounded = (scaled + 12582912.0f) - 12582912.0f;
    // Only NaN compares unequal to itself; a NaN sample passes both clamp comparisons unchanged
    // and is turned into silence here.
    return rounded == rounded ? qint16(rounded) : qint16(0);
}

} // namespace

std::unique_ptr<AudioFormatConverter> AudioFormatConverter::create(const AudioFormat &input)
{
    // A rate or channel count of zero or less, or a sample format with no byte size, gives no
    // converter.
    if (input.sampleRate <= 0 || input.channelCount <= 0 || input.bytesPerSample() == 0)
        return nullptr;
    std::unique_ptr<AudioFormatConverter> converter(new AudioFormatConverter(input));
    // Any difference from the target, even only the channel count, creates a resampler; 16 kHz
    // stereo int16, for example, still goes through a 16000→16000 resampler after the down-mix.
    const bool passthrough
        = input.sampleRate == targetSampleRate && input.channelCount == 1 && input.sampleFormat == SampleFormat::int16;
    if (!passthrough)
        converter->m_resampler = std::make_unique<PolyphaseResampler>(input.sampleRate, targetSampleRate);
    return converter;
}

AudioFormatConverter::AudioFormatConverter(const AudioFormat &input)
    : m_input(input)
{ }

AudioFormatConverter::~AudioFormatConverter() = default;

QByteArray AudioFormatConverter::convert(const char *data, qsizetype bytes)
{
    const int frameBytes = m_input.bytesPerFrame();
    // Integer division drops a trailing partial frame: with 4-byte frames, 10 bytes give 2 frames.
    const qsizetype frames = bytes / frameBytes;
    if (frames <= 0)
        return {};
    // The passthrough copy uses the same frame count, so its output is a whole number of frames
    // too.
    if (isPassthrough())
        return QByteArray(data, frames * frameBytes);

    float *mono = m_resampler->inputSpace(frames);
    const int channels = m_input.channelCount;
    switch (m_input.sampleFormat) {
    case SampleFormat::uint8:
        downmix<ReadUInt8>(data, frames, channels, mono);
        break;
    case SampleFormat::int16:
        downmix<ReadInt16>(data, frames, channels, mono);
        break;
    case SampleFormat::int32:
        downmix<ReadInt32>(data, frames, channels, mono);
        break;
    case SampleFormat::float32:
        downmix<ReadFloat32>(data, frames, channels, mono);
        break;
    // A format with no reader still feeds the resampler silence for the same number of frames.
    case SampleFormat::unknown:
        std::fill_n(mono, frames, 0.0f);
        break;
    }
    // process leaves its output in m_out, which takeOutput converts and empties.
    m_resampler->process(m_out);
    return takeOutput();
}

QByteArray AudioFormatConverter::flush()
{
    if (isPassthrough())
        return {};
    m_resampler->flush(m_out);
    return takeOutput();
}

QByteArray AudioFormatConverter::takeOutput()
{
    // Two bytes per float sample; leaving the array uninitialized is enough because the loop
    // writes every byte.
    QByteArray pcm(qsizetype(m_out.size()) * 2, Qt::Uninitialized);
    char *p = pcm.data();
    for (const float v : m_out) {
        qToLittleEndian(toInt16(v), p);
        p += 2;
    }
    // Emptying m_out keeps samples from being returned a second time by the next convert or flush.
    m_out.clear();
    return pcm;
}

} // namespace quorvane

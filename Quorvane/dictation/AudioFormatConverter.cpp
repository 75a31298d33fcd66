#include "Quorvane/dictation/AudioFormatConverter.h"

#include <samplerate.h>

#include <QLoggingCategory>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorvane {

using platform::AudioFormat;
using platform::SampleFormat;

namespace {

Q_LOGGING_CATEGORY(lcConverter, "dev.trelvo.quorvane.capture", QtInfoMsg)

float sampleAt(const char *p, SampleFormat format)
{
    switch (format) {
    case SampleFormat::uint8:
        return (float(quint8(*p)) - 128.0f) / 128.0f;
    case SampleFormat::int16:
        return float(qFromLittleEndian<qint16>(p)) / 32768.0f;
    case SampleFormat::int32:
        return float(double(qFromLittleEndian<qint32>(p)) / 2147483648.0);
    case SampleFormat::float32: {
        float v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    case SampleFormat::unknown:
        break;
    }
    return 0.0f;
}

qint16 toInt16(float v)
{
    const long scaled = std::lrint(double(v) * 32768.0);
    return qint16(std::clamp(scaled, -32768L, 32767L));
}

} // namespace

std::unique_ptr<AudioFormatConverter> AudioFormatConverter::create(const AudioFormat &input)
{
    if (input.sampleRate <= 0 || input.channelCount <= 0 || input.bytesPerSample() == 0)
        return nullptr;
    std::unique_ptr<AudioFormatConverter> converter(new AudioFormatConverter(input));
    const bool passthrough
        = input.sampleRate == targetSampleRate && input.channelCount == 1 && input.sampleFormat == SampleFormat::int16;
    if (!passthrough) {
        int error = 0;
        // The fastest sinc converter still rejects aliases far below 16-bit noise and runs
        // hundreds of times faster than real time.
        converter->m_state = src_new(SRC_SINC_FASTEST, 1, &error);
        if (!converter->m_state)
            return nullptr;
    }
    return converter;
}

AudioFormatConverter::AudioFormatConverter(const AudioFormat &input)
    : m_input(input)
    , m_ratio(double(targetSampleRate) / double(input.sampleRate))
{ }

AudioFormatConverter::~AudioFormatConverter()
{
    if (m_state)
        src_delete(m_state);
}

QByteArray AudioFormatConverter::convert(const char *data, qsizetype bytes)
{
    const int frameBytes = m_input.bytesPerFrame();
    const qsizetype frames = bytes / frameBytes;
    if (frames <= 0)
        return {};
    if (isPassthrough())
        return QByteArray(data, frames * frameBytes);

    // Down-mix by averaging the channels.
    m_mono.resize(std::size_t(frames));
    const int sampleBytes = m_input.bytesPerSample();
    const int channels = m_input.channelCount;
    for (qsizetype f = 0; f < frames; ++f) {
        const char *frame = data + f * frameBytes;
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c)
            sum += sampleAt(frame + c * sampleBytes, m_input.sampleFormat);
        m_mono[std::size_t(f)] = sum / float(channels);
    }
    return process(m_mono.data(), long(frames), false);
}

QByteArray AudioFormatConverter::flush()
{
    if (isPassthrough())
        return {};
    return process(nullptr, 0, true);
}

QByteArray AudioFormatConverter::process(const float *mono, long frames, bool endOfInput)
{
    // Room for the whole result plus head-room for what the filter releases from earlier calls.
    const long capacity = long(m_ratio * double(frames)) + 1024;
    m_out.resize(std::size_t(capacity));
    QByteArray pcm;
    pcm.reserve(qsizetype(capacity) * 2);
    long used = 0;
    const float silence = 0.0f; // libsamplerate wants an input pointer even when there is no input
    for (;;) {
        SRC_DATA d {};
        d.data_in = mono ? mono + used : &silence;
        d.input_frames = frames - used;
        d.data_out = m_out.data();
        d.output_frames = capacity;
        d.src_ratio = m_ratio;
        d.end_of_input = endOfInput ? 1 : 0;
        if (const int error = src_process(m_state, &d); error != 0) {
            qCWarning(lcConverter) << "resampling failed:" << src_strerror(error);
            break;
        }
        used += d.input_frames_used;
        for (long i = 0; i < d.output_frames_gen; ++i) {
            const qint16 s = qToLittleEndian(toInt16(m_out[std::size_t(i)]));
            pcm.append(reinterpret_cast<const char *>(&s), 2);
        }
        // Done when the input is consumed and, at the end, the filter has nothing left to give.
        if (d.output_frames_gen == 0 && (used >= frames || d.input_frames_used == 0))
            break;
        if (!endOfInput && used >= frames && d.output_frames_gen < capacity)
            break;
    }
    if (endOfInput)
        src_reset(m_state);
    return pcm;
}

} // namespace quorvane

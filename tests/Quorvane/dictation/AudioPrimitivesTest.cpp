/*
 * Tests the building blocks under the capture service. These are WAVEncoder's 44-byte header and
 * size limit, AudioLevelMeter's shaping, decay and change signal, and AudioFormatConverter. The
 * converter turns device formats into 16 kHz mono little-endian int16 over a series of convert
 * calls closed by flush. The converter tests build tones in each input format, convert them in
 * capture-sized pieces and measure the output three ways: RMS, a single-frequency correlation, and
 * a Blackman-Harris windowed version of it. That way gain, timing, aliases and images can each be
 * bounded in decibels.
 */
#include "Quorvane/dictation/AudioFormatConverter.h"
#include "Quorvane/dictation/AudioLevelMeter.h"
#include "Quorvane/dictation/WAVEncoder.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

using namespace quorvane;
using platform::AudioFormat;
using platform::SampleFormat;

namespace {

// Little-endian field readers for the WAV header checks.
quint32 u32(const QByteArray &b, int at)
{
    return qFromLittleEndian<quint32>(b.constData() + at);
}

quint16 u16(const QByteArray &b, int at)
{
    return qFromLittleEndian<quint16>(b.constData() + at);
}

// Interleaved float stereo: a sine of `hz` on both channels.
QByteArray floatStereoSine(double hz, int rate, int frames, double amplitude = 0.5, int offset = 0)
{
    // 8 bytes per frame: two 4-byte floats, left then right.
    QByteArray out(qsizetype(frames) * 8, Qt::Uninitialized);
    auto *p = reinterpret_cast<float *>(out.data());
    for (int i = 0; i < frames; ++i) {
        // `offset` shifts the time origin by that many frames.
        const float v = float(amplitude * std::sin(2 * std::numbers::pi * hz * (i + offset) / rate));
        p[2 * i] = v;
        p[2 * i + 1] = v;
    }
    return out;
}

std::vector<double> samplesOf(const QByteArray &pcm)
{
    // Each 2-byte little-endian sample is scaled by 1/32768, so int16 maps onto [-1, 1).
    std::vector<double> out(std::size_t(pcm.size() / 2));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = qFromLittleEndian<qint16>(pcm.constData() + 2 * i) / 32768.0;
    return out;
}

double rms(const std::vector<double> &s, std::size_t from, std::size_t to)
{
    double sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += s[i] * s[i];
    // Root mean square over [from, to); for a sine this is its amplitude divided by √2.
    return std::sqrt(sum / double(to - from));
}

// Power of one frequency (Goertzel), normalised to the amplitude of a matching sine.
double amplitudeAt(const std::vector<double> &s, std::size_t from, std::size_t to, double hz, double rate)
{
    // Correlates the span with a cosine and a sine at `hz`. Over whole cycles, a sine of amplitude
    // A sums to a magnitude of A·N/2, so 2·|sum|/N gives back A. The phase uses the absolute index
    // i, so a tone made from sample 0 lines up with it.
    double re = 0, im = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double phase = 2 * std::numbers::pi * hz * double(i) / rate;
        re += s[i] * std::cos(phase);
        im += s[i] * std::sin(phase);
    }
    return 2 * std::hypot(re, im) / double(to - from);
}

// The same through a Blackman-Harris window: a strong tone leaks nothing measurable into
// frequencies far from it, so a faint alias or image beside it can be read.
double windowedAmplitudeAt(const std::vector<double> &s, std::size_t from, std::size_t to, double hz, double rate)
{
    double re = 0, im = 0, sum = 0;
    // Dividing by to - from - 1 makes the window run from 0 to 2π across the span, with its
    // smallest weights at both ends.
    const double n = double(to - from - 1);
    for (std::size_t i = from; i < to; ++i) {
        const double x = 2 * std::numbers::pi * double(i - from) / n;
        // Four-term Blackman-Harris weights.
        const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
        const double phase = 2 * std::numbers::pi * hz * double(i) / rate;
        re += w * s[i] * std::cos(phase);
        im += w * s[i] * std::sin(phase);
        sum += w;
    }
    // Dividing by the sum of the weights, not by the count, lets a matching sine still read as its
    // own amplitude.
    return 2 * std::hypot(re, im) / sum;
}

} // namespace

TEST(WAVEncoder, SizeCheckStopsWhereTheRiffSizeFieldWouldWrap)
{
    // The RIFF size field holds 36 + PCM bytes in 32 bits, so the PCM may be at most 4,294,967,295
    // - 36 bytes.
    EXPECT_EQ(WAVEncoder::maxPcmBytes, 4'294'967'259u); // 2^32 - 1 - 36
    EXPECT_TRUE(WAVEncoder::fitsHeader(0));
    EXPECT_TRUE(WAVEncoder::fitsHeader(WAVEncoder::maxPcmBytes));
    // One byte more would make the RIFF size 2^32, which wraps to 0 in the field.
    EXPECT_FALSE(WAVEncoder::fitsHeader(WAVEncoder::maxPcmBytes + 1));
    EXPECT_FALSE(WAVEncoder::fitsHeader(quint64(1) << 32));
}

TEST(WAVEncoder, HeaderBytesOfADictationClip)
{
    const QByteArray pcm(32000, '\x01');
    const QByteArray wav = WAVEncoder::encode(pcm, 16000, 1, 16);
    ASSERT_EQ(wav.size(), 32044);
    EXPECT_EQ(wav.left(4), "RIFF");
    // The RIFF size is the file size minus 8: 32044 - 8 = 32036.
    EXPECT_EQ(u32(wav, 4), 32036u);
    EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
    // A 16-byte fmt chunk, format 1 (integer PCM), 1 channel.
    EXPECT_EQ(u32(wav, 16), 16u);
    EXPECT_EQ(u16(wav, 20), 1u);
    EXPECT_EQ(u16(wav, 22), 1u);
    EXPECT_EQ(u32(wav, 24), 16000u);
    // Byte rate is 16000 × 1 × 2 = 32000, and block align is 1 × 2 = 2 bytes.
    EXPECT_EQ(u32(wav, 28), 32000u);
    EXPECT_EQ(u16(wav, 32), 2u);
    EXPECT_EQ(u16(wav, 34), 16u);
    EXPECT_EQ(wav.mid(36, 4), "data");
    EXPECT_EQ(u32(wav, 40), 32000u);
    EXPECT_EQ(wav.mid(44), pcm);

    // Least significant byte first, and other shapes computed from their fields.
    const QByteArray stereo = WAVEncoder::encode(QByteArray(), 44100, 2, 24);
    EXPECT_EQ(stereo.size(), 44);
    // 44100 is 0xAC44, written low byte first.
    EXPECT_EQ(stereo.mid(24, 4), QByteArray::fromHex("44ac0000"));
    // 44100 × 2 channels × 3 bytes = 264600, and block align is 2 × 3 = 6. With no data the RIFF
    // size is just 36.
    EXPECT_EQ(u32(stereo, 28), 264600u);
    EXPECT_EQ(u16(stereo, 32), 6u);
    EXPECT_EQ(u32(stereo, 4), 36u);
}

TEST(AudioLevelMeter, RiseShowsAtOnceFallDecaysWindowKeepsTwelve)
{
    AudioLevelMeter meter;
    // A fresh meter rests at twelve values of 0.08, its floor.
    EXPECT_EQ(meter.samples(), QList<double>(12, 0.08));

    meter.push(1.0);
    EXPECT_DOUBLE_EQ(meter.samples().last(), 1.0);
    const double expected[] = { 0.72, 0.5184, 0.373248 };
    for (double e : expected) {
        // Each lower reading shows the previous value times 0.72: 0.72, then 0.72² = 0.5184, then
        // 0.72³ = 0.373248.
        meter.push(0.0);
        EXPECT_NEAR(meter.samples().last(), e, 1e-12);
        EXPECT_EQ(meter.samples().size(), 12);
    }
    // After four pushes, the 1.0 has moved from index 11 to index 8, and index 0 still holds a
    // resting value.
    EXPECT_NEAR(meter.samples()[8], 1.0, 1e-12);
    EXPECT_DOUBLE_EQ(meter.samples().first(), 0.08);

    // Shaping: x^0.7, clamped to [0.08, 1]; negative and >1 inputs are clamped first.
    AudioLevelMeter shaped;
    shaped.push(0.5);
    // 0.5^0.7 ≈ 0.616.
    EXPECT_NEAR(shaped.samples().last(), std::pow(0.5, 0.7), 1e-12);
    shaped.push(7.0);
    EXPECT_DOUBLE_EQ(shaped.samples().last(), 1.0);
    shaped.reset();
    shaped.push(-1.0);
    // After reset, -1 clamps to 0 and is raised to the 0.08 floor.
    EXPECT_DOUBLE_EQ(shaped.samples().last(), 0.08);
    for (double v : shaped.samples()) {
        EXPECT_GE(v, 0.08);
        EXPECT_LE(v, 1.0);
    }
}

TEST(AudioLevelMeter, NotifiesOnlyWhenTheWindowChanges)
{
    AudioLevelMeter meter;
    QSignalSpy spy(&meter, &AudioLevelMeter::samplesChanged);
    meter.reset();
    meter.push(0.0); // the resting window shifted is the same window
    EXPECT_EQ(spy.count(), 0);
    meter.push(1.0);
    meter.reset();
    // push(1.0) changes the window and reset returns it to rest, giving two signals.
    EXPECT_EQ(spy.count(), 2);
}

TEST(AudioFormatConverter, PassesTheTargetFormatThroughUnchanged)
{
    auto converter = AudioFormatConverter::create({ 16000, 1, SampleFormat::int16 });
    ASSERT_TRUE(converter);
    EXPECT_TRUE(converter->isPassthrough());
    const QByteArray pcm = QByteArray::fromHex("0080ff7f01000000");
    // The eight bytes are four mono int16 frames. The extra byte is half a frame and is dropped.
    EXPECT_EQ(converter->convert(pcm.constData(), pcm.size() + 1), pcm); // a trailing half frame is dropped
    // Passthrough holds no filter history, so flush has nothing left to give.
    EXPECT_TRUE(converter->flush().isEmpty());
}

TEST(AudioFormatConverter, RefusesFormatsItCannotRead)
{
    // A zero rate, zero channels or an unknown sample format each give no converter.
    EXPECT_FALSE(AudioFormatConverter::create({ 0, 1, SampleFormat::int16 }));
    EXPECT_FALSE(AudioFormatConverter::create({ 48000, 0, SampleFormat::float32 }));
    EXPECT_FALSE(AudioFormatConverter::create({ 48000, 2, SampleFormat::unknown }));
}

TEST(AudioFormatConverter, KeepsASinesFrequencyAndLevelAndRejectsAliases)
{
    const int rate = 48000;
    const int frames = rate; // one second
    struct Case {
        double hz;
        double minAmplitude;
        double maxAmplitude;
    } cases[] = {
        { 1000, 0.5 * 0.944, 0.5 * 1.059 }, // within 0.5 dB
        { 3000, 0.5 * 0.944, 0.5 * 1.059 },
        { 10000, 0, 0.5 * 0.01 }, // above the new Nyquist: at least 40 dB down
        { 20000, 0, 0.5 * 0.01 },
    };
    for (const auto &c : cases) {
        auto converter = AudioFormatConverter::create({ rate, 2, SampleFormat::float32 });
        ASSERT_TRUE(converter);
        const QByteArray in = floatStereoSine(c.hz, rate, frames);
        // flush releases the samples the filter still holds at the end.
        QByteArray out = converter->convert(in.constData(), in.size());
        out += converter->flush();
        const auto s = samplesOf(out);
        // Frames out follow the rate ratio, with no drift.
        EXPECT_NEAR(double(s.size()), frames / 3.0, 2.0) << c.hz;
        // Skip the filter's start-up; measure the steady part.
        const double total = rms(s, 1000, s.size() - 1000) * std::sqrt(2.0);
        // total is RMS × √2, the amplitude of a pure sine. The bounds 0.944 and 1.059 are
        // 10^(∓0.5/20), and 0.01 is 10^(-40/20).
        EXPECT_GE(total, c.minAmplitude) << c.hz;
        EXPECT_LE(total, c.maxAmplitude) << c.hz;
        // Only tones below the 8 kHz output Nyquist can be found at their own frequency; the 10
        // and 20 kHz tones are bounded only in level.
        if (c.hz < 8000) {
            // The energy is at the tone's own frequency.
            EXPECT_NEAR(amplitudeAt(s, 1000, s.size() - 1000, c.hz, 16000), total, 0.01) << c.hz;
        }
    }
}

// A sine of `hz` at `amplitude` in any input format, the same on every channel.
QByteArray sineIn(const AudioFormat &format, double hz, int frames, double amplitude)
{
    // The width of one sample; each frame writes the same value to every channel.
    const int bytes = format.bytesPerSample();
    QByteArray out(qsizetype(frames) * format.bytesPerFrame(), Qt::Uninitialized);
    char *p = out.data();
    for (int i = 0; i < frames; ++i) {
        const double v = amplitude * std::sin(2 * std::numbers::pi * hz * i / format.sampleRate);
        for (int c = 0; c < format.channelCount; ++c, p += bytes) {
            switch (format.sampleFormat) {
            // Unsigned 8-bit is centred on 128 with a scale of 128.
            case SampleFormat::uint8:
                *p = char(quint8(std::lround(v * 128.0 + 128.0)));
                break;
            case SampleFormat::int16:
                // The integer formats scale by their largest positive value and are written
                // little-endian.
                qToLittleEndian(qint16(std::lround(v * 32767.0)), p);
                break;
            case SampleFormat::int32:
                qToLittleEndian(qint32(std::llround(v * 2147483647.0)), p);
                break;
            default: {
                // Any other format is written as a native 32-bit float.
                const float f = float(v);
                std::memcpy(p, &f, sizeof f);
            }
            }
        }
    }
    return out;
}

// The whole conversion of `in`, in capture-sized pieces, with the tail.
std::vector<double> convertAll(const AudioFormat &format, const QByteArray &in)
{
    auto converter = AudioFormatConverter::create(format);
    QByteArray out;
    // 4096 frames per call, as the capture service requests; the last piece takes whatever
    // remains.
    const qsizetype piece = 4096 * qsizetype(format.bytesPerFrame());
    for (qsizetype at = 0; at < in.size(); at += piece)
        out += converter->convert(in.constData() + at, std::min(piece, in.size() - at));
    out += converter->flush();
    return samplesOf(out);
}

TEST(AudioFormatConverter, FlatPassBandAndAliasesBelowTheSixteenBitFloor)
{
    // Every rate and sample format a device may deliver: the pass band is flat within 0.5 dB to
    // 7 kHz (or 7/8 of a lower input's Nyquist frequency), each output sample lands on time, and
    // what folds back from above 8.5 kHz (or mirrors from below a lower input's Nyquist) stays
    // 96 dB under a tone near full scale.
    struct Case {
        AudioFormat format;
        bool exactSamples; // the input's own resolution allows a sample-by-sample comparison
    } cases[] = {
        { { 48000, 2, SampleFormat::float32 }, true },
        { { 44100, 2, SampleFormat::float32 }, true },
        { { 96000, 1, SampleFormat::float32 }, true },
        { { 32000, 1, SampleFormat::int16 }, true },
        { { 22050, 2, SampleFormat::int16 }, true },
        { { 24000, 1, SampleFormat::int32 }, true },
        { { 16000, 2, SampleFormat::float32 }, true },
        { { 11025, 1, SampleFormat::float32 }, true },
        { { 8000, 1, SampleFormat::int16 }, true },
        { { 44056, 1, SampleFormat::float32 }, true }, // a ratio with 2,000 phases: interpolated
        { { 48000, 1, SampleFormat::uint8 }, false },
    };
    const double amplitude = 0.9;
    // 0.9 × 10^(-96/20) ≈ 1.4e-5, about half of one int16 step.
    const double floor = amplitude * std::pow(10.0, -96.0 / 20.0);
    for (const Case &c : cases) {
        const int rate = c.format.sampleRate;
        SCOPED_TRACE(testing::Message() << rate << " Hz, format " << int(c.format.sampleFormat));
        // Top of the flat band: 7000 Hz for inputs at 16 kHz and above, and 0.875 × rate / 2 below
        // that, such as 3500 Hz at 8 kHz.
        const double passEdge = 0.875 * std::min(rate, 16000) / 2.0;
        for (const double hz : { 1000.0, 4000.0, 6000.0, 7000.0 }) {
            if (hz > passEdge)
                continue;
            const auto s = convertAll(c.format, sineIn(c.format, hz, rate, amplitude));
            // One second of input always gives exactly 16,000 samples: with frames = rate, the
            // rounded-up quotient (rate × 16000 + rate - 1) / rate is 16000.
            ASSERT_EQ(qsizetype(s.size()), (qsizetype(rate) * 16000 + rate - 1) / rate);
            // 300 samples at each end are left out, to skip the filter's start-up and its tail.
            const std::size_t from = 300;
            const std::size_t to = s.size() - 300;
            // The gain in dB of the tone at its own frequency in the output.
            const double gainDb = 20 * std::log10(amplitudeAt(s, from, to, hz, 16000) / amplitude);
            EXPECT_LE(std::abs(gainDb), 0.5) << hz << " Hz";
            // The output must match the ideal sine at 16 kHz within 3 int16 steps, which checks
            // timing as well as level.
            if (c.exactSamples) {
                double worst = 0;
                for (std::size_t n = from; n < to; ++n)
                    worst
                        = std::max(worst, std::abs(s[n] - amplitude * std::sin(2 * std::numbers::pi * hz * n / 16000)));
                EXPECT_LE(worst, 3.0 / 32768) << hz << " Hz";
            }
            // A lower input's images mirror the tone at its Nyquist frequency.
            if (rate < 16000 && rate - hz < 8000) {
                // At an 8 kHz input, a 1000 Hz tone's image falls at 7000 Hz, inside the output
                // band.
                EXPECT_LE(windowedAmplitudeAt(s, from, to, rate - hz, 16000), floor) << "image of " << hz << " Hz";
            }
        }
        if (!c.exactSamples)
            continue; // eight-bit input brings its own aliases of its quantisation
        double worstAlias = 0;
        // Tones from 8.5 kHz up to 23 kHz or 0.47 × rate, whichever is lower, in 250 Hz steps. At
        // inputs of 16 kHz or less the range is empty, since 0.47 × 16000 = 7520.
        for (double hz = 8500; hz <= std::min(23000.0, 0.47 * rate); hz += 250) {
            const auto s = convertAll(c.format, sineIn(c.format, hz, rate, amplitude));
            // Where an unfiltered tone would fold into 0 to 8 kHz: 10 kHz lands at 6 kHz, and 20
            // kHz at 4 kHz.
            const double folded
                = std::fmod(hz, 16000.0) > 8000 ? 16000 - std::fmod(hz, 16000.0) : std::fmod(hz, 16000.0);
            worstAlias = std::max(worstAlias, windowedAmplitudeAt(s, 300, s.size() - 300, folded, 16000));
        }
        // The loudest fold-back over the whole sweep must stay under the 96 dB floor.
        EXPECT_LE(worstAlias, floor);
    }
}

TEST(AudioFormatConverter, BufferEdgesLeaveNoMark)
{
    const int rate = 44100;
    const int frames = 44100;
    const QByteArray in = floatStereoSine(440, rate, frames, 0.8);

    auto whole = AudioFormatConverter::create({ rate, 2, SampleFormat::float32 });
    // Converted in one call, to serve as the reference.
    QByteArray oneShot = whole->convert(in.constData(), in.size());
    oneShot += whole->flush();

    auto chunked = AudioFormatConverter::create({ rate, 2, SampleFormat::float32 });
    QByteArray pieces;
    // Chunk sizes in frames, used in turn, including very small ones of 1 and 17 frames.
    const int sizes[] = { 4096, 17, 1000, 4096, 1, 2500 };
    qsizetype at = 0;
    for (int i = 0; at < in.size(); ++i) {
        // 8 bytes per stereo float frame; the last chunk is cut down to what remains.
        const qsizetype bytes = std::min<qsizetype>(qsizetype(sizes[i % 6]) * 8, in.size() - at);
        pieces += chunked->convert(in.constData() + at, bytes);
        at += bytes;
    }
    pieces += chunked->flush();

    const auto a = samplesOf(oneShot);
    const auto b = samplesOf(pieces);
    // The two sample counts may differ by at most one.
    ASSERT_NEAR(double(a.size()), double(b.size()), 1.0);
    double worst = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, std::abs(a[i] - b[i]));
    // Sample by sample, the two runs agree within 2 int16 steps.
    EXPECT_LE(worst, 2.0 / 32768.0);
}

TEST(AudioFormatConverter, ReadsEverySampleFormatAndDownmixes)
{
    // A constant of one half in each format; the left and right channels differ and average to it.
    struct Case {
        SampleFormat format;
        QByteArray frame; // left, right
    } cases[] = {
        { SampleFormat::uint8, QByteArray::fromHex("e0a0") }, // 0.75, 0.25
        { SampleFormat::int16, QByteArray::fromHex("00600020") }, // 0.75, 0.25
        { SampleFormat::int32, QByteArray::fromHex("0000006000000020") }, // 0.75, 0.25
        { SampleFormat::float32, QByteArray::fromHex("0000403f0000803e") }, // 0.75, 0.25
    };
    for (const auto &c : cases) {
        // 32 kHz stereo, with one second of the same frame repeated.
        auto converter = AudioFormatConverter::create({ 32000, 2, c.format });
        ASSERT_TRUE(converter);
        const QByteArray in = c.frame.repeated(32000);
        const auto s = samplesOf(converter->convert(in.constData(), in.size()) + converter->flush());
        // Roughly 16,000 samples are expected; more than 12,000 shows the conversion ran.
        ASSERT_GT(s.size(), 12000u);
        // The middle sample is well past the filter's start-up, and the mono mix of 0.75 and 0.25
        // must be 0.5.
        EXPECT_NEAR(s[s.size() / 2], 0.5, 0.002) << int(c.format);
    }
}

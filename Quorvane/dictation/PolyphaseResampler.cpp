#include "Quorvane/dictation/PolyphaseResampler.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <numbers>
#include <numeric>
#include <utility>

// The filter loops run in a copy built for AVX2 and FMA where the processor has them; the
// baseline copy serves every other x86-64 processor. Other architectures get one copy, and so do
// ThreadSanitizer builds: the dynamic loader calls the resolver that picks a copy before the
// sanitizer's runtime has started, and the instrumented resolver then crashes every program.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUORVANE_THREAD_SANITIZER
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define QUORVANE_THREAD_SANITIZER
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(QUORVANE_THREAD_SANITIZER)
#define QUORVANE_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define QUORVANE_VECTOR_CLONES
#endif

namespace quorvane {

namespace {

// Stop-band attenuation: the strongest alias ends below the 16-bit quantisation floor.
constexpr double kAttenuationDb = 100.0;
// The pass band ends at 7/8 of the lower Nyquist frequency (7 kHz when the output is 16 kHz),
// the stop band starts at 17/16 of it (8.5 kHz): the little that folds back lands above 7.5 kHz.
constexpr double kPassFraction = 0.875;
constexpr double kStopFraction = 1.0625;
// Ratios with more phases than this interpolate between neighbouring rows of a table this fine.
constexpr std::int64_t kMaxPhases = 1024;
constexpr int kTapMultiple = 16;

using Float8 = float __attribute__((vector_size(32)));

double besselI0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    const double quarterSquare = x * x / 4.0;
    for (int k = 1; k < 200 && term > sum * 1e-17; ++k) {
        term *= quarterSquare / (double(k) * double(k));
        sum += term;
    }
    return sum;
}

// By reference: a vector argument has no fixed calling convention in a copy built without AVX.
inline float sum(const Float8 &v)
{
    return ((v[0] + v[4]) + (v[1] + v[5])) + ((v[2] + v[6]) + (v[3] + v[7]));
}

inline float dot(const float *a, const float *b, int taps)
{
    Float8 acc0 = {};
    Float8 acc1 = {};
    for (int i = 0; i < taps; i += 16) {
        Float8 a0, a1, b0, b1;
        std::memcpy(&a0, a + i, sizeof a0);
        std::memcpy(&a1, a + i + 8, sizeof a1);
        std::memcpy(&b0, b + i, sizeof b0);
        std::memcpy(&b1, b + i + 8, sizeof b1);
        acc0 += a0 * b0;
        acc1 += a1 * b1;
    }
    return sum(acc0 + acc1);
}

// Two outputs with the same coefficients: each coefficient is loaded once for both windows.
inline void dotTwice(const float *coefficients, const float *a, const float *b, int taps, float *out)
{
    Float8 accA0 = {};
    Float8 accA1 = {};
    Float8 accB0 = {};
    Float8 accB1 = {};
    for (int i = 0; i < taps; i += 16) {
        Float8 c0, c1, a0, a1, b0, b1;
        std::memcpy(&c0, coefficients + i, sizeof c0);
        std::memcpy(&c1, coefficients + i + 8, sizeof c1);
        std::memcpy(&a0, a + i, sizeof a0);
        std::memcpy(&a1, a + i + 8, sizeof a1);
        std::memcpy(&b0, b + i, sizeof b0);
        std::memcpy(&b1, b + i + 8, sizeof b1);
        accA0 += c0 * a0;
        accA1 += c1 * a1;
        accB0 += c0 * b0;
        accB1 += c1 * b1;
    }
    out[0] = sum(accA0 + accA1);
    out[1] = sum(accB0 + accB1);
}

} // namespace

struct PolyphaseResampler::Filter {
    std::int64_t up = 1; // output rate ÷ gcd
    std::int64_t down = 1; // input rate ÷ gcd
    bool identity = false;
    // Rows of coefficients: row r holds the taps for an output instant r ÷ phases of an input
    // sample past input sample q; tap j weighs input sample q - before + j.
    std::int64_t phases = 1;
    int taps = 0;
    int before = 0;
    std::vector<float> rows; // (phases + 1) × taps

    [[nodiscard]] const float *row(std::int64_t r) const { return rows.data() + r * taps; }
};

namespace {

using Filter = PolyphaseResampler::Filter;

std::shared_ptr<const Filter> designFilter(int inputRate, int outputRate)
{
    auto filter = std::make_shared<Filter>();
    const std::int64_t divisor = std::gcd(std::int64_t(inputRate), std::int64_t(outputRate));
    filter->up = outputRate / divisor;
    filter->down = inputRate / divisor;
    if (filter->up == filter->down) {
        filter->identity = true;
        return filter;
    }

    // A Kaiser-windowed sinc. Frequencies are in cycles per input sample, lengths in input samples.
    const double nyquist = std::min(inputRate, outputRate) / 2.0;
    const double transition = (kStopFraction - kPassFraction) * nyquist / inputRate;
    // The middle of the transition band, as a fraction of the input's Nyquist frequency.
    const double cutoff = (kPassFraction + kStopFraction) * nyquist / inputRate;
    const double length = (kAttenuationDb - 7.95) / (14.36 * transition);
    const double halfWidth = length / 2.0;
    const double beta = 0.1102 * (kAttenuationDb - 8.7);
    const int reach = int(std::ceil(halfWidth));

    filter->phases = std::min(filter->up, kMaxPhases);
    filter->before = reach - 1;
    filter->taps = (2 * reach + kTapMultiple - 1) / kTapMultiple * kTapMultiple;
    filter->rows.assign(std::size_t((filter->phases + 1) * filter->taps), 0.0f);

    const double window = besselI0(beta);
    std::vector<double> row(std::size_t(filter->taps));
    for (std::int64_t r = 0; r <= filter->phases; ++r) {
        const double fraction = double(r) / double(filter->phases);
        double sum = 0.0;
        for (int j = 0; j < filter->taps; ++j) {
            // Distance from the output instant to the input sample this tap weighs.
            const double x = fraction + filter->before - j;
            double value = 0.0;
            if (std::abs(x) < halfWidth) {
                const double u = cutoff * x;
                const double sinc = u == 0.0 ? 1.0 : std::sin(std::numbers::pi * u) / (std::numbers::pi * u);
                const double ratio = x / halfWidth;
                value = cutoff * sinc * besselI0(beta * std::sqrt(1.0 - ratio * ratio)) / window;
            }
            row[std::size_t(j)] = value;
            sum += value;
        }
        // Every phase passes a constant unchanged.
        float *out = filter->rows.data() + r * filter->taps;
        for (int j = 0; j < filter->taps; ++j)
            out[j] = float(row[std::size_t(j)] / sum);
    }
    return filter;
}

// Filters are shared between converters of the same rates: a 44.1 kHz table takes a moment to build.
std::shared_ptr<const Filter> filterFor(int inputRate, int outputRate)
{
    static std::mutex mutex;
    static std::map<std::pair<int, int>, std::shared_ptr<const Filter>> cache;
    const std::lock_guard lock(mutex);
    auto &slot = cache[{ inputRate, outputRate }];
    if (!slot)
        slot = designFilter(inputRate, outputRate);
    return slot;
}

struct Position {
    std::int64_t sample; // the input sample at or before the output instant
    std::int64_t remainder; // how far past it, in 1 ÷ up of a sample
};

// Computes `count` outputs starting at `position`; `input` is input sample `inputStart`.
QUORVANE_VECTOR_CLONES
Position runFilter(
    const Filter &f, Position p, const float *input, std::int64_t inputStart, float *out, std::int64_t count)
{
    const std::int64_t wholeStep = f.down / f.up;
    const std::int64_t partStep = f.down % f.up;
    const bool exact = f.phases == f.up;
    std::int64_t n = 0;
    if (f.up == 1) {
        // Whole-number decimation (48 kHz to 16 kHz): one row serves every output.
        for (; n + 1 < count; n += 2, p.sample += 2 * wholeStep) {
            const float *window = input + (p.sample - f.before - inputStart);
            dotTwice(f.row(0), window, window + wholeStep, f.taps, out + n);
        }
    }
    for (; n < count; ++n) {
        const float *window = input + (p.sample - f.before - inputStart);
        if (exact) {
            out[n] = dot(f.row(p.remainder), window, f.taps);
        } else {
            const std::int64_t scaled = p.remainder * f.phases;
            const std::int64_t r = scaled / f.up;
            const float weight = float(double(scaled % f.up) / double(f.up));
            const float a = dot(f.row(r), window, f.taps);
            const float b = dot(f.row(r + 1), window, f.taps);
            out[n] = a + weight * (b - a);
        }
        p.sample += wholeStep;
        p.remainder += partStep;
        if (p.remainder >= f.up) {
            p.remainder -= f.up;
            ++p.sample;
        }
    }
    return p;
}

} // namespace

PolyphaseResampler::PolyphaseResampler(int inputRate, int outputRate)
    : m_filter(filterFor(inputRate, outputRate))
{
    reset();
}

PolyphaseResampler::~PolyphaseResampler() = default;

void PolyphaseResampler::reset()
{
    // The first outputs look back before the first input sample: silence.
    m_pending.assign(std::size_t(m_filter->before), 0.0f);
    m_pendingStart = -m_filter->before;
    m_inputCount = 0;
    m_nextOutput = 0;
}

float *PolyphaseResampler::inputSpace(qsizetype count)
{
    const std::size_t at = m_pending.size();
    m_pending.resize(at + std::size_t(count));
    m_inputCount += count;
    return m_pending.data() + at;
}

void PolyphaseResampler::process(std::vector<float> &out)
{
    produce(out, std::numeric_limits<std::int64_t>::max());
}

void PolyphaseResampler::flush(std::vector<float> &out)
{
    // One output for every output instant before the end of the input.
    const Filter &f = *m_filter;
    const std::int64_t total = (m_inputCount * f.up + f.down - 1) / f.down;
    std::fill_n(inputSpace(f.taps), f.taps, 0.0f);
    produce(out, total);
    reset();
}

void PolyphaseResampler::produce(std::vector<float> &out, std::int64_t outputLimit)
{
    const Filter &f = *m_filter;
    if (f.identity) {
        // Equal rates: the samples pass as they are (past the leading silence).
        const std::int64_t available = m_pendingStart + std::int64_t(m_pending.size());
        const std::int64_t end = std::min(available, outputLimit);
        const auto first = m_pending.begin() + (m_nextOutput - m_pendingStart);
        const auto last = m_pending.begin() + (end - m_pendingStart);
        out.insert(out.end(), first, last);
        m_pending.erase(m_pending.begin(), last);
        m_pendingStart = end;
        m_nextOutput = end;
        return;
    }

    // Output n stands for the input instant n × down ÷ up.
    const auto positionOf = [&](std::int64_t n) {
        const std::int64_t scaled = n * f.down;
        return Position { scaled / f.up, scaled % f.up };
    };
    const std::int64_t available = m_pendingStart + std::int64_t(m_pending.size());
    // An output can be computed once its whole window is in: its first sample is at most
    // available - taps, so its instant's sample at most available - taps + before. Outputs
    // 0 .. end - 1 are the ones with n × down < (that sample + 1) × up.
    const std::int64_t bound = (available - f.taps + f.before + 1) * f.up;
    std::int64_t end = bound <= 0 ? 0 : (bound + f.down - 1) / f.down;
    end = std::min(end, outputLimit);
    if (end > m_nextOutput) {
        const std::size_t at = out.size();
        out.resize(at + std::size_t(end - m_nextOutput));
        runFilter(f, positionOf(m_nextOutput), m_pending.data(), m_pendingStart, out.data() + at, end - m_nextOutput);
        m_nextOutput = end;
    }
    // Keep only what the next output's window needs.
    const std::int64_t keepFrom = std::min(positionOf(m_nextOutput).sample - f.before, available);
    if (keepFrom > m_pendingStart) {
        m_pending.erase(m_pending.begin(), m_pending.begin() + (keepFrom - m_pendingStart));
        m_pendingStart = keepFrom;
    }
}

} // namespace quorvane

/*
 * Checks the waveform's pure helpers. amplitude averages the latest level samples, and barHeight
 * gives a bar's height from its variant, index, time and amplitude. animationTime converts a clock
 * instant to seconds, and barsSize gives the space the bars need.
 */
#include "Quorvane/ui/AudioWaveformView.h"

#include <gtest/gtest.h>

#include <QDateTime>

using namespace quorvane;

namespace {

using Variant = AudioWaveformView::Variant;

struct BoundsRow {
    const char *name;
    Variant variant;
    QList<double> samples;
    double low;
    double high;
};

} // namespace

TEST(AudioWaveformView, BarsBreatheWithinTheirBoundsAndRiseWithTheLevel)
{
    const Variant full = AudioWaveformView::full;
    const Variant compact = AudioWaveformView::compact;
    // Heights are a base plus a range times a fraction. Silent bars swing from 0.18 to 0.40 of the
    // range, and at level 0.08 both bounds rise by 0.068. At full level the bar fills its range (6
    // + 16 = 22, 4 + 10 = 14); the compact row's leading 0.1 falls outside the last three samples.
    const BoundsRow rows[] = {
        { "full, silent", full, {}, 6 + 16 * 0.18, 6 + 16 * 0.40 },
        { "full, resting meter", full, QList<double>(12, 0.08), 6 + 16 * 0.248, 6 + 16 * 0.468 },
        { "full, loud", full, QList<double>(12, 1.0), 22.0, 22.0 },
        { "compact, silent", compact, {}, 4 + 10 * 0.18, 4 + 10 * 0.40 },
        { "compact, loud", compact, { 0.1, 1.0, 1.0, 1.0 }, 14.0, 14.0 },
    };
    for (const BoundsRow &row : rows) {
        SCOPED_TRACE(row.name);
        const double amplitude = AudioWaveformView::amplitude(row.samples);
        double lowest = 1e9;
        double highest = -1e9;
        for (int step = 0; step < 2000; ++step) {
            // Starting from 1e8, 2000 steps of 0.0037 sample about 7.4 seconds of swing far from
            // the reference time.
            const double t = 1e8 + step * 0.0037;
            for (int bar = 0; bar < row.variant.bars; ++bar) {
                const double h = AudioWaveformView::barHeight(row.variant, bar, t, amplitude);
                lowest = std::min(lowest, h);
                highest = std::max(highest, h);
            }
        }
        EXPECT_NEAR(lowest, row.low, 0.01);
        EXPECT_NEAR(highest, row.high, 0.01);
    }
}

TEST(AudioWaveformView, AmplitudeIsTheMeanOfTheLastThreeSamples)
{
    EXPECT_DOUBLE_EQ(AudioWaveformView::amplitude({}), 0.0);
    EXPECT_DOUBLE_EQ(AudioWaveformView::amplitude({ 0.5 }), 0.5);
    EXPECT_DOUBLE_EQ(AudioWaveformView::amplitude({ 0.2, 0.4 }), 0.3);
    // Only the last three samples, 0.1, 0.2 and 0.6, count, so the mean is 0.3.
    EXPECT_DOUBLE_EQ(AudioWaveformView::amplitude({ 0.9, 0.9, 0.1, 0.2, 0.6 }), 0.3);
}

TEST(AudioWaveformView, NeighbouringBarsAreOutOfPhaseAndTimeCountsFrom2001)
{
    const Variant full = AudioWaveformView::full;
    // Bar i lags bar 0 by 2*pi*i/D: bar 4 of the full variant is half a cycle behind bar 0.
    const double t = 0.1;
    EXPECT_NE(AudioWaveformView::barHeight(full, 0, t, 0), AudioWaveformView::barHeight(full, 1, t, 0));
    // At amplitude 0 the bars swing about 0.29, midway between 0.18 and 0.40, so two bars half a
    // cycle apart sum to twice that.
    EXPECT_NEAR(AudioWaveformView::barHeight(full, 0, t, 0) + AudioWaveformView::barHeight(full, 4, t, 0),
        2 * (6 + 16 * 0.29), 1e-9);
    EXPECT_NEAR(AudioWaveformView::barHeight(full, 8, t, 0), AudioWaveformView::barHeight(full, 0, t, 0), 1e-9);

    const auto reference = std::chrono::system_clock::from_time_t(978307200);
    // The reference instant is time 0, so 1500 ms later gives 1.5.
    EXPECT_DOUBLE_EQ(AudioWaveformView::animationTime(reference), 0.0);
    EXPECT_DOUBLE_EQ(AudioWaveformView::animationTime(reference + std::chrono::milliseconds(1500)), 1.5);
}

TEST(AudioWaveformView, TheBarsNeedTheirFullWidthAndTallestHeight)
{
    // These heights match the loud rows of the bounds test: 22 and 14.
    EXPECT_EQ(AudioWaveformView::barsSize(AudioWaveformView::full), QSizeF(43, 22));
    EXPECT_EQ(AudioWaveformView::barsSize(AudioWaveformView::compact), QSizeF(18.5, 14));
}

/*
 * Draws a row of rounded bars whose heights mix a sine wave, shifted per bar, with the mean of the
 * latest samples; time comes from the injected clock, so a height depends on the clock and not on
 * how many frames ran. A FrameTicker, started on show and stopped on hide, calls frame(), which
 * only counts and asks for a repaint; setSamples stores levels without repainting, while setTint
 * repaints at once.
 */
#include "Quorvane/ui/AudioWaveformView.h"

#include "Quorvane/ui/Theme.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorvane {

namespace {

// 1 January 2001 00:00:00 UTC in seconds since 1970.
constexpr double referenceDateSince1970 = 978307200.0;

} // namespace

AudioWaveformView::AudioWaveformView(
    bool isCompact, platform::Scheduler &scheduler, const platform::Clock &clock, QWidget *parent)
    : QWidget(parent)
    , m_variant(isCompact ? compact : full)
    , m_clock(clock)
    , m_tint(Theme::accent())
    , m_ticker(scheduler, frameInterval, [this]() { frame(); })
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void AudioWaveformView::setSamples(QList<double> samples)
{
    // No repaint here: the level meter publishes 25 times a second and the frames already come
    // at their own pace, so the next frame shows the new levels.
    m_samples = std::move(samples);
}

void AudioWaveformView::setTint(const QColor &tint)
{
    m_tint = tint;
    update();
}

double AudioWaveformView::amplitude(const QList<double> &samples)
{
    // Example: samples [0.1, 0.2, 0.4, 0.6] give (0.2 + 0.4 + 0.6) / 3 = 0.4; one sample is its
    // own mean.
    const qsizetype count = std::min<qsizetype>(3, samples.size());
    if (count == 0)
        return 0.0;
    double sum = 0.0;
    for (qsizetype i = samples.size() - count; i < samples.size(); ++i)
        sum += samples[i];
    return sum / double(count);
}

double AudioWaveformView::barHeight(const Variant &variant, int index, double seconds, double amplitude)
{
    // Neighbouring bars differ in phase by 2π / phaseDivisor, so in the full variant (divisor 8)
    // bar 8 repeats bar 0.
    const double phase = 2.0 * std::numbers::pi * double(index) / variant.phaseDivisor;
    const double breathing = (std::sin(4.5 * seconds - phase) + 1.0) / 2.0;
    // The factor is capped at 1, so a bar never passes minimum + span; in the full variant silence
    // at the wave's low point gives 6 + 16 × 0.18 = 8.88, and an amplitude of 0.97 or more reaches
    // 22 at any phase.
    return variant.minimum + variant.span * std::min(1.0, 0.18 + 0.22 * breathing + 0.85 * amplitude);
}

QSizeF AudioWaveformView::barsSize(const Variant &variant)
{
    // Full variant: 9 × 3 + 8 × 2 = 43 wide and 6 + 16 = 22 tall.
    return { variant.bars * variant.barWidth + (variant.bars - 1) * variant.spacing, variant.minimum + variant.span };
}

double AudioWaveformView::animationTime(platform::TimePoint at)
{
    return std::chrono::duration<double>(at.time_since_epoch()).count() - referenceDateSince1970;
}

QSize AudioWaveformView::sizeHint() const
{
    const QSizeF needed = barsSize(m_variant);
    return { int(std::ceil(needed.width())), int(std::ceil(needed.height())) };
}

QSize AudioWaveformView::minimumSizeHint() const
{
    return sizeHint();
}

void AudioWaveformView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::withAlpha(m_tint, 0.85));

    const double seconds = animationTime(m_clock.now());
    const double level = amplitude(m_samples);
    const QSizeF needed = barsSize(m_variant);
    // The row is centred in whatever width the widget has, and each bar is centred vertically.
    double x = (width() - needed.width()) / 2.0;
    for (int i = 0; i < m_variant.bars; ++i) {
        const double h = barHeight(m_variant, i, seconds, level);
        const QRectF bar(x, (height() - h) / 2.0, m_variant.barWidth, h);
        QPainterPath capsule;
        // A radius of half the bar width rounds each end into a semicircle.
        capsule.addRoundedRect(bar, m_variant.barWidth / 2.0, m_variant.barWidth / 2.0);
        painter.drawPath(capsule);
        x += m_variant.barWidth + m_variant.spacing;
    }
}

void AudioWaveformView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_ticker.start();
}

void AudioWaveformView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_ticker.stop();
}

void AudioWaveformView::frame()
{
    ++m_frames;
    update();
}

} // namespace quorvane

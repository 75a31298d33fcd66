#pragma once

#include "Quorvane/ui/FrameTicker.h"
#include "platform/Clock.h"

#include <QColor>
#include <QList>
#include <QSizeF>
#include <QWidget>

namespace quorvane {

/// Animated level bars: each bar breathes on its own phase and all rise together with the
/// recent input level. Full in the HUD, compact in the status window. Redraws at most 30 times a
/// second, and only while shown.
class AudioWaveformView : public QWidget
{
    Q_OBJECT
public:
    struct Variant {
        int bars;
        double barWidth;
        double spacing;
        double phaseDivisor;
        double span;
        double minimum;
    };
    static constexpr Variant full { 9, 3.0, 2.0, 8.0, 16.0, 6.0 };
    static constexpr Variant compact { 5, 2.5, 1.5, 4.0, 10.0, 4.0 };
    /// One frame per 34 ms: never more than 30 a second.
    static constexpr platform::Duration frameInterval { 34 };

    AudioWaveformView(
        bool compact, platform::Scheduler &scheduler, const platform::Clock &clock, QWidget *parent = nullptr);

    /// Recent levels, oldest first; drawn on the next frame.
    void setSamples(QList<double> samples);
    void setTint(const QColor &tint);
    [[nodiscard]] const Variant &variant() const { return m_variant; }
    [[nodiscard]] bool isAnimating() const { return m_ticker.isRunning(); }
    /// Frames requested since creation.
    [[nodiscard]] int frameCount() const { return m_frames; }

    /// The mean of the last three samples (fewer when there are fewer); 0 without samples.
    [[nodiscard]] static double amplitude(const QList<double> &samples);
    /// The height of bar `index` at `seconds` since 1 January 2001 UTC.
    [[nodiscard]] static double barHeight(const Variant &variant, int index, double seconds, double amplitude);
    /// The room the bars need at their tallest.
    [[nodiscard]] static QSizeF barsSize(const Variant &variant);
    /// Seconds since 1 January 2001 UTC, the animation's time base.
    [[nodiscard]] static double animationTime(platform::TimePoint at);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void frame();

    Variant m_variant;
    const platform::Clock &m_clock;
    QList<double> m_samples;
    QColor m_tint;
    FrameTicker m_ticker;
    int m_frames = 0;
};

} // namespace quorvane

#pragma once

#include "Quorvane/ui/FrameTicker.h"

#include <QColor>
#include <QWidget>

namespace quorvane {

/// The waveform symbol whose bars light up one after another, the HUD's sign that the clip is
/// with the transcription service. Animates only while shown.
class WaveformSymbolView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int side = 18;
    /// Bar heights of the symbol, as fractions of its height.
    static constexpr double bars[] = { 0.35, 0.7, 1.0, 0.6, 0.85, 0.45 };
    static constexpr platform::Duration frameInterval { 125 };

    WaveformSymbolView(const QColor &colour, platform::Scheduler &scheduler, QWidget *parent = nullptr);

    [[nodiscard]] bool isAnimating() const { return m_ticker.isRunning(); }
    [[nodiscard]] QSize sizeHint() const override { return { side, side }; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QColor m_colour;
    FrameTicker m_ticker;
    int m_lit = 0;
};

} // namespace quorvane

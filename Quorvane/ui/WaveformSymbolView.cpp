/*
 * Draws a fixed square of rounded bars whose heights come from the bars table. On each ticker
 * frame the lit index advances and a repaint is requested. paintEvent fades every bar by its
 * circular distance from that index. Showing the widget starts the ticker and hiding it stops it,
 * so no frames run while it is hidden.
 */
#include "Quorvane/ui/WaveformSymbolView.h"

#include "Quorvane/ui/Theme.h"

#include <QPainter>
#include <QPainterPath>

#include <iterator>

namespace quorvane {

namespace {

constexpr int barCount = int(std::size(WaveformSymbolView::bars));

} // namespace

WaveformSymbolView::WaveformSymbolView(const QColor &colour, platform::Scheduler &scheduler, QWidget *parent)
    : QWidget(parent)
    , m_colour(colour)
    , m_ticker(scheduler, frameInterval, [this]() {
        m_lit = (m_lit + 1) % barCount;
        update();
    })
{
    setFixedSize(side, side);
}

void WaveformSymbolView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double pitch = double(width()) / barCount;
    const double barWidth = pitch * 0.55;
    for (int i = 0; i < barCount; ++i) {
        // The lit bar and its neighbours in full colour, the rest dimmed.
        const int distance = qMin((i - m_lit + barCount) % barCount, (m_lit - i + barCount) % barCount);
        // The distance wraps around the ends. With six bars and bar 0 lit, bar 5 is at distance 1
        // and gets alpha 0.7.
        const double alpha = distance == 0 ? 1.0 : distance == 1 ? 0.7 : 0.35;
        const double h = bars[i] * height();
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(i * pitch + (pitch - barWidth) / 2.0, (height() - h) / 2.0, barWidth, h),
            barWidth / 2.0, barWidth / 2.0);
        painter.fillPath(capsule, Theme::withAlpha(m_colour, alpha));
    }
}

void WaveformSymbolView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_ticker.start();
}

void WaveformSymbolView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_ticker.stop();
}

} // namespace quorvane

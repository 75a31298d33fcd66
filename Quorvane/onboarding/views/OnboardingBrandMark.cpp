/*
 * Draws the application logo centred and scaled to fit in a fixed square widget. The side is
 * computed once in the constructor, and sizeHint reports the same square.
 */
#include "Quorvane/onboarding/views/OnboardingBrandMark.h"

#include "Quorvane/ui/Theme.h"

#include <QPainter>

#include <cmath>

namespace quorvane {

OnboardingBrandMark::OnboardingBrandMark(qreal size, QWidget *parent)
    : QWidget(parent)
    , m_side(int(std::lround(size * 2.3)))
{
    setObjectName(QStringLiteral("brandMark"));
    setFixedSize(m_side, m_side);
}

QSize OnboardingBrandMark::sizeHint() const
{
    return { m_side, m_side };
}

void OnboardingBrandMark::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    Theme::appLogo().paint(&painter, rect(), Qt::AlignCenter);
}

} // namespace quorvane

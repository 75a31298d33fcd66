/*
 * Maps each colour role of the sign-in screen to one fixed value for the light scheme and another
 * for the dark. Every getter depends only on `m_scheme`. The accent is passed through from
 * construction and never altered here.
 */
#include "TrelvoAccount/signin/ui/TrelvoProviderButtonStyle.h"

namespace trelvo {

namespace {

// Components are fractions from 0 to 1, narrowed to float for `fromRgbF`.
QColor rgb(double r, double g, double b, double alpha = 1.0)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(alpha));
}

} // namespace

QColor TrelvoProviderButtonStyle::appleFill() const
{
    // Apple's fill and content swap between schemes: a white button with black content on dark,
    // and black with white on light.
    return m_scheme == Scheme::dark ? rgb(1, 1, 1) : rgb(0, 0, 0);
}

QColor TrelvoProviderButtonStyle::appleContent() const
{
    return m_scheme == Scheme::dark ? rgb(0, 0, 0) : rgb(1, 1, 1);
}

QColor TrelvoProviderButtonStyle::googleFill() const
{
    return m_scheme == Scheme::dark ? rgb(0.075, 0.075, 0.08) : rgb(1, 1, 1);
}

QColor TrelvoProviderButtonStyle::googleBorder() const
{
    return m_scheme == Scheme::dark ? rgb(0.235, 0.251, 0.263) : rgb(0.86, 0.87, 0.88);
}

QColor TrelvoProviderButtonStyle::googleText() const
{
    return m_scheme == Scheme::dark ? rgb(0.89, 0.89, 0.89) : rgb(0.12, 0.12, 0.13);
}

QColor TrelvoProviderButtonStyle::accentText() const
{
    return m_scheme == Scheme::dark ? rgb(1, 1, 1) : rgb(0.12, 0.10, 0.08);
}

QColor TrelvoProviderButtonStyle::cancelLink() const
{
    return m_scheme == Scheme::dark ? rgb(1, 1, 1) : rgb(0.12, 0.12, 0.13);
}

QColor TrelvoProviderButtonStyle::title() const
{
    return m_scheme == Scheme::dark ? rgb(0.96, 0.95, 1.0) : rgb(0.10, 0.10, 0.12);
}

QColor TrelvoProviderButtonStyle::secondary() const
{
    // The alpha of 0.6 is part of the colour. Callers that scale it multiply further, so the
    // offline card's border at 0.35 ends up at 0.21.
    return m_scheme == Scheme::dark ? rgb(1, 1, 1, 0.6) : rgb(0.10, 0.10, 0.12, 0.6);
}

QColor TrelvoProviderButtonStyle::error() const
{
    return m_scheme == Scheme::dark ? rgb(1.0, 0.45, 0.42) : rgb(0.75, 0.18, 0.16);
}

} // namespace trelvo

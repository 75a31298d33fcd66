#pragma once

#include "Quorvane/ui/Theme.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHash>
#include <QImage>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStyleOptionSlider>
#include <QToolTip>

#include <cmath>

namespace quorvane::test {

/// The application's look as the app installs it at start, over a desktop whose own style and
/// palette are light: a control left to the desktop's colours fails the checks below. The suite's
/// style and palette come back afterwards.
class AppStyleScope
{
public:
    AppStyleScope()
        : m_style(QApplication::style()->name())
        , m_palette(QApplication::palette())
        , m_toolTips(QToolTip::palette())
    {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Windows")));
        QApplication::setPalette(QApplication::style()->standardPalette());
        Theme::installApplicationStyle();
    }
    ~AppStyleScope()
    {
        QApplication::setStyle(m_style);
        QApplication::setPalette(m_palette);
        QToolTip::setPalette(m_toolTips);
    }
    AppStyleScope(const AppStyleScope &) = delete;
    AppStyleScope &operator=(const AppStyleScope &) = delete;

private:
    QString m_style;
    QPalette m_palette;
    QPalette m_toolTips;
};

/// Relative luminance (WCAG 2) of an opaque colour.
inline double luminance(const QColor &colour)
{
    const auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

/// Contrast ratio (WCAG 2) of two opaque colours, from 1 to 21.
inline double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

/// What `area` (in `widget`'s coordinates) of `widget`'s window shows, as drawn: the control with
/// whatever lies behind it.
inline QImage onScreen(const QWidget *widget, QRect area = {})
{
    if (area.isNull())
        area = widget->rect();
    QWidget *window = widget->window();
    return window->grab(QRect(widget->mapTo(window, area.topLeft()), area.size()))
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

/// The colour most of `image` has (a control's fill).
inline QColor commonest(const QImage &image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    }
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    }
    return QColor::fromRgb(best);
}

/// The highest contrast any pixel of `image` has against `ground`.
inline double strongestContrast(const QImage &image, const QColor &ground)
{
    double best = 1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            best = std::max(best, contrast(QColor::fromRgb(image.pixel(x, y)), ground));
    }
    return best;
}

/// Dark enough for a dark window: a control's fill no lighter than a mid grey would be far
/// lighter than every window of the app.
constexpr double darkFill = 0.1;
/// Text (WCAG AA) and the edges of controls (WCAG non-text) against what is behind them.
constexpr double readableText = 4.5;
constexpr double visibleEdge = 3.0;

/// A button or a closed drop-down list: a dark fill, its text readable on it.
inline void expectDarkControl(const QWidget *control)
{
    SCOPED_TRACE(control->objectName().toStdString());
    const QImage image = onScreen(control);
    const QColor fill = commonest(image);
    EXPECT_LT(luminance(fill), darkFill) << qPrintable(fill.name());
    EXPECT_GE(strongestContrast(image, fill), readableText) << qPrintable(fill.name());
}

/// A check box's box, checked or not, stands out from what is around it; checked, so does its mark.
inline void expectReadableCheckBox(const QCheckBox *box)
{
    SCOPED_TRACE(box->objectName().toStdString());
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    ASSERT_TRUE(indicator.isValid());
    // Around the box: its window's ground.
    const QImage around = onScreen(box, indicator.adjusted(-3, -3, 3, 3));
    QImage ring = around.copy();
    for (int y = 3; y < ring.height() - 3; ++y) {
        for (int x = 3; x < ring.width() - 3; ++x)
            ring.setPixel(x, y, ring.pixel(0, 0));
    }
    const QColor ground = commonest(ring);
    EXPECT_LT(luminance(ground), darkFill) << qPrintable(ground.name());
    const QImage inside = onScreen(box, indicator);
    EXPECT_GE(strongestContrast(inside, ground), visibleEdge) << (box->isChecked() ? "checked" : "unchecked");
    if (box->isChecked()) {
        const QColor fill = commonest(inside);
        EXPECT_GE(strongestContrast(inside, fill), visibleEdge) << "the mark on " << qPrintable(fill.name());
    }
}

/// A scroll bar: a dark track and a handle that stands out from it.
inline void expectReadableScrollBar(const QScrollBar *bar)
{
    SCOPED_TRACE(bar->objectName().toStdString());
    ASSERT_TRUE(bar->isVisible());
    ASSERT_LT(bar->minimum(), bar->maximum()) << "nothing to scroll";
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.subControls = QStyle::SC_All;
    option.orientation = bar->orientation();
    if (option.orientation == Qt::Horizontal)
        option.state |= QStyle::State_Horizontal;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    option.upsideDown = bar->invertedAppearance();
    const auto part = [&](QStyle::SubControl control) {
        return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, control, bar);
    };
    const QRect handle = part(QStyle::SC_ScrollBarSlider);
    const QRect before = part(QStyle::SC_ScrollBarSubPage);
    const QRect after = part(QStyle::SC_ScrollBarAddPage);
    const QRect track = before.width() * before.height() > after.width() * after.height() ? before : after;
    ASSERT_FALSE(handle.isEmpty());
    ASSERT_FALSE(track.isEmpty());
    const QColor trackColour = commonest(onScreen(bar, track));
    const QColor handleColour = commonest(onScreen(bar, handle));
    EXPECT_LT(luminance(trackColour), darkFill) << qPrintable(trackColour.name());
    EXPECT_GE(contrast(handleColour, trackColour), visibleEdge)
        << qPrintable(handleColour.name()) << " on " << qPrintable(trackColour.name());
}

/// A drop-down list, closed and open: its popup list is dark and its rows readable.
inline void expectDarkDropDown(QComboBox *list)
{
    expectDarkControl(list);
    list->showPopup();
    QWidget *popup = list->view()->window();
    ASSERT_TRUE(popup->isVisible());
    const QImage image = popup->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor ground = commonest(image);
    EXPECT_LT(luminance(ground), darkFill) << "open list " << qPrintable(ground.name());
    EXPECT_GE(strongestContrast(image, ground), readableText) << "open list " << qPrintable(ground.name());
    list->hidePopup();
}

} // namespace quorvane::test

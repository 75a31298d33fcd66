/*
 * Builds the onboarding pages' shared widgets and style sheets from the app theme. css turns a
 * colour into rgba() text, and label, prominentButton and cardSheet use it to put colours into Qt
 * style sheets. Each widget factory returns a new widget with the given parent, which then owns
 * it.
 */
#include "Quorvane/onboarding/views/OnboardingStyle.h"

#include "Quorvane/ui/Theme.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

namespace quorvane {

QColor OnboardingStyle::white(qreal opacity)
{
    return Theme::withAlpha(Qt::white, opacity);
}

QString OnboardingStyle::css(const QColor &colour)
{
    // The channels are integers from 0 to 255 and alpha is a fraction with three decimals; for
    // example QColor(255, 255, 255, 128) gives "rgba(255, 255, 255, 0.502)", since 128 / 255 is
    // about 0.50196.
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(QString::number(colour.alphaF(), 'f', 3));
}

QLabel *OnboardingStyle::label(
    const QString &text, const QString &objectName, const QFont &font, const QColor &colour, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    // A transparent background lets the parent page show through behind the text.
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(css(colour)));
    return label;
}

QFont OnboardingStyle::rounded(qreal pixelSize, QFont::Weight weight)
{
    return Theme::font(pixelSize, weight);
}

QPushButton *OnboardingStyle::prominentButton(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setFont(Theme::font(13, QFont::DemiBold));
    button->setMinimumHeight(32);
    button->setCursor(Qt::PointingHandCursor);
    const QString accent = css(Theme::accent());
    // The three-argument arg fills %1, %2 and %3 in one pass; a disabled button gets the accent at
    // 0.4 opacity with white text at 0.6.
    button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: white; border: none; "
                                         "border-radius: 8px; padding: 4px 16px; }"
                                         "QPushButton:disabled { background-color: %2; color: %3; }")
                              .arg(accent, css(Theme::withAlpha(Theme::accent(), 0.4)), css(white(0.6))));
    return button;
}

QString OnboardingStyle::cardSheet(const QString &objectName, const QColor &fill, const QColor &border, int radius)
{
    // A fully transparent border colour (alpha 0) yields "border: none;" instead of an invisible
    // 1-pixel line.
    const QString borderRule = border.alpha() > 0 ? QStringLiteral("border: 1px solid %1;").arg(css(border))
                                                  : QStringLiteral("border: none;");
    // The QFrame#name selector matches only that frame, so labels inside the card do not pick up
    // its fill, border or radius; with radius 10 the rule ends "border-radius: 10px; }".
    return QStringLiteral("QFrame#%1 { background-color: %2; %3 border-radius: %4px; }")
        .arg(objectName, css(fill), borderRule)
        .arg(radius);
}

QScrollArea *OnboardingStyle::transparentScroll(QWidget *content, QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    // A resizable widget takes the viewport's width, so wrapping labels wrap to the visible width
    // and nothing scrolls sideways.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->setWidget(content);
    // The scroll area fills the widget it takes unless told otherwise.
    content->setAutoFillBackground(false);
    // The viewport paints its own background as well, so it is made see-through too.
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

} // namespace quorvane

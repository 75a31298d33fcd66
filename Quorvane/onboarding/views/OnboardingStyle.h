#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QPushButton;
class QScrollArea;
class QWidget;

namespace quorvane {

/// The onboarding pages' shared pieces: white-on-coal text in a given opacity, the accent-filled
/// main button and translucent rounded cards.
class OnboardingStyle
{
public:
    /// White at `opacity`.
    [[nodiscard]] static QColor white(qreal opacity = 1.0);
    [[nodiscard]] static QString css(const QColor &colour);
    /// A plain-text label (never read as markup) in `font` and `colour`, wrapping.
    [[nodiscard]] static QLabel *label(
        const QString &text, const QString &objectName, const QFont &font, const QColor &colour, QWidget *parent);
    /// The rounded design's font (the app font; the desktop has no rounded face of its own).
    [[nodiscard]] static QFont rounded(qreal pixelSize, QFont::Weight weight = QFont::Normal);
    /// The accent-filled main button of a page.
    [[nodiscard]] static QPushButton *prominentButton(const QString &text, const QString &objectName, QWidget *parent);
    /// A frame with `fill`, an optional 1-pixel `border` and rounded corners of `radius`, for `objectName`.
    [[nodiscard]] static QString cardSheet(
        const QString &objectName, const QColor &fill, const QColor &border, int radius);
    /// A frameless scroll area, vertical only, around a page's `content`; both are see-through, so
    /// the flow's background shows behind the page.
    [[nodiscard]] static QScrollArea *transparentScroll(QWidget *content, QWidget *parent);
};

} // namespace quorvane

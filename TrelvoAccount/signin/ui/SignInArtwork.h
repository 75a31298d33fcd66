#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>

namespace trelvo {

/// Fonts, colours and the bundled symbols ("apple-logo", "envelope-fill", "wifi-slash") of the
/// sign-in views. Sizes are logical pixels, so the screen keeps its proportions at any scale.
class SignInArtwork
{
public:
    /// The application font at `pixelSize` and `weight`.
    [[nodiscard]] static QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);
    /// A bundled symbol drawn in `colour`, `size` logical pixels square.
    [[nodiscard]] static QPixmap symbol(const QString &name, const QColor &colour, int size, qreal devicePixelRatio);
    /// `colour` as a style-sheet value, alpha included.
    [[nodiscard]] static QString css(const QColor &colour);
};

} // namespace trelvo

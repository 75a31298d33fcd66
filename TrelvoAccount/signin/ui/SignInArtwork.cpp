/*
 * Helpers shared by the sign-in views, with no state. They build fonts from the application font
 * at a pixel size, tint bundled SVG symbols to a colour, and turn a `QColor` into a style-sheet
 * `rgba()` value.
 */
#include "TrelvoAccount/signin/ui/SignInArtwork.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPainter>

namespace trelvo {

QFont SignInArtwork::font(int pixelSize, QFont::Weight weight)
{
    QFont f = QGuiApplication::font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

QPixmap SignInArtwork::symbol(const QString &name, const QColor &colour, int size, qreal devicePixelRatio)
{
    QPixmap pixmap
        = QIcon(QStringLiteral(":/trelvo/icons/%1.svg").arg(name)).pixmap(QSize(size, size), devicePixelRatio);
    // A missing resource yields a null pixmap, which is returned as is, untinted.
    if (pixmap.isNull())
        return pixmap;
    // The drawings are black shapes; painting through them gives the role's colour.
    QPainter painter(&pixmap);
    // SourceIn keeps each pixel's alpha from the drawing but takes the colour from the fill.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // The painter works in logical units here, so the fill uses the device-independent size.
    painter.fillRect(QRect(QPoint(0, 0), pixmap.deviceIndependentSize().toSize()), colour);
    return pixmap;
}

QString SignInArtwork::css(const QColor &colour)
{
    // Alpha is written as a fraction with three decimals: opaque white gives "rgba(255, 255, 255,
    // 1.000)".
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(QString::number(colour.alphaF(), 'f', 3));
}

} // namespace trelvo

#pragma once

#include <QPixmap>
#include <QWidget>

class QPainter;

namespace trelvo {

/// The four-colour letter G of the Google button, drawn on a 24-unit grid scaled to the width.
class GoogleGGlyph : public QWidget
{
    Q_OBJECT
public:
    explicit GoogleGGlyph(QWidget *parent = nullptr);

    /// Draws the mark into the square of side `rect.width()` at `rect`'s top-left corner.
    static void paint(QPainter &painter, const QRectF &rect);
    /// The mark as a `size` x `size` logical-pixel image for `devicePixelRatio`.
    [[nodiscard]] static QPixmap pixmap(int size, qreal devicePixelRatio);

    [[nodiscard]] QSize sizeHint() const override { return { 18, 18 }; }

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace trelvo

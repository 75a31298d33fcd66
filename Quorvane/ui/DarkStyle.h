#pragma once

#include <QProxyStyle>

namespace quorvane {

/// The widget style of the whole application: Fusion over the dark palette. Fusion outlines its
/// controls in a shade darker than the window, which vanishes on a dark one, so check boxes,
/// buttons (and with them the closed drop-down lists) and scroll bars are drawn here in the
/// palette's colours with edges that stand out from a dark window. Dialog buttons show their words
/// only, whatever the desktop's theme asks for (some put a stock icon on Cancel, Close...).
class DarkStyle : public QProxyStyle
{
    Q_OBJECT
public:
    /// Draws over `base` (Fusion when null), which it takes.
    explicit DarkStyle(QStyle *base = nullptr);

    [[nodiscard]] QPalette standardPalette() const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
        const QWidget *widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption *option = nullptr, const QWidget *widget = nullptr,
        QStyleHintReturn *returnData = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
        const QWidget *widget = nullptr) const override;
};

} // namespace quorvane

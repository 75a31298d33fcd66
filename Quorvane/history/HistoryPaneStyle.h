#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QRectF>

class QPainter;

namespace quorvane {

/// The History pane's named colours, text styles and symbols, derived from the palette and font it
/// is shown with, so it follows the app's dark palette. Symbols come from the icon theme when it has
/// them and are drawn otherwise; either way they are tinted with the colour asked for.
class HistoryPaneStyle
{
public:
    enum class Symbol {
        Star,
        StarFill,
        ChevronRight,
        Circle,
        CheckmarkCircle,
        Copy,
        Trash,
        MagnifyingGlass,
        ClearText,
        Sync,
        LockShield,
        Tray,
    };

    // Spacings and sizes, in logical pixels.
    static constexpr int sideInset = 16;
    static constexpr int rowPadding = 8;
    static constexpr int headerRowPadding = 6;
    static constexpr int rowSpacing = 10;
    static constexpr int detailSpacing = 3;
    static constexpr int buttonExtent = 18;
    static constexpr int symbolExtent = 14;
    static constexpr int indicatorExtent = 16;
    static constexpr int maxTextLines = 3;
    static constexpr int transcriptPixelSize = 12;
    static constexpr int dayTitlePixelSize = 13;

    [[nodiscard]] static QColor secondary(const QPalette &palette);
    [[nodiscard]] static QColor tertiary(const QPalette &palette);
    [[nodiscard]] static QColor accent(const QPalette &palette);
    [[nodiscard]] static QColor destructive();
    /// Dividers between sections; rows use it at 35 %.
    [[nodiscard]] static QColor divider(const QPalette &palette);
    /// The search field's fill: white at 6 %.
    [[nodiscard]] static QColor fieldFill();

    [[nodiscard]] static QFont caption(const QFont &base);
    [[nodiscard]] static QFont caption2(const QFont &base);
    [[nodiscard]] static QFont headline(const QFont &base);
    [[nodiscard]] static QFont sized(const QFont &base, int pixelSize, QFont::Weight weight = QFont::Normal);

    /// The symbol in `color`, square, `extent` pixels wide.
    [[nodiscard]] static QIcon icon(Symbol symbol, const QColor &color, int extent = symbolExtent);
    /// Draws the symbol's own shape into `box`.
    static void paintSymbol(QPainter &painter, Symbol symbol, const QRectF &box, const QColor &color);
};

} // namespace quorvane

#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QString>

class QWidget;

namespace quorvane {

/// The look every window of the app shares: one dark palette, the named colours and text styles,
/// and the symbols (icon-theme names with bundled fallbacks). Views take their colours from here,
/// never from literals of their own.
class Theme
{
public:
    /// Text roles; their sizes follow the application font, so the user's font size carries over.
    enum class TextStyle { Body, Headline, Subheadline, Caption, Caption2 };

    enum class Symbol {
        Checkmark,
        Warning,
        AppendedSegment,
        Segment,
        RemoveSegment,
        Expanded,
        Collapsed,
        Trash,
        RecentChains,
        Settings,
        Updates,
        Quit,
        Vocabulary,
        Account,
        About,
        ExternalLink,
        Circle,
        CheckboxOn,
        CheckboxOff,
        ShieldCheck,
        Star,
        StarFilled,
        SelectionCircle,
        Copy,
        Search,
        ClearText,
        Sync,
        LockShield,
        Inbox,
    };

    /// The dark palette of every window.
    [[nodiscard]] static QPalette palette();
    /// Gives `window` (and through it, its children) the dark palette.
    static void apply(QWidget *window);
    /// Makes the dark look the application's own, before any window exists: its style draws every
    /// control in the dark palette whatever the desktop's style, and the dark palette is the
    /// application's, so what is not inside a themed window (drop-down lists' popups, tool tips,
    /// widgets built before they join their window) is dark too.
    static void installApplicationStyle();

    [[nodiscard]] static QFont font(TextStyle style);
    /// The system font at a fixed size in logical pixels.
    [[nodiscard]] static QFont font(qreal pixelSize, QFont::Weight weight = QFont::Normal);

    // Named colours.
    [[nodiscard]] static QColor primaryText();
    [[nodiscard]] static QColor secondaryText();
    [[nodiscard]] static QColor tertiaryText();
    [[nodiscard]] static QColor accent();
    [[nodiscard]] static QColor yellow();
    [[nodiscard]] static QColor green();
    [[nodiscard]] static QColor orange();
    [[nodiscard]] static QColor red();
    [[nodiscard]] static QColor windowBackground();
    /// Hairline dividers between sections.
    [[nodiscard]] static QColor separator();
    /// The edge of buttons and drop-down lists, lighter than the window so they read on it.
    [[nodiscard]] static QColor controlEdge();
    /// The ground of open lists and menus, lighter than the windows they open over.
    [[nodiscard]] static QColor popupBackground();
    /// The translucent fill of floating panels and their hairline edge.
    [[nodiscard]] static QColor panelMaterial();
    [[nodiscard]] static QColor panelStroke();
    /// The soft shadow floating panels cast on what lies under them.
    [[nodiscard]] static QColor panelShadow();
    [[nodiscard]] static QColor withAlpha(QColor colour, qreal alpha);

    /// The symbol from the desktop's icon theme, else the bundled drawing.
    [[nodiscard]] static QIcon icon(Symbol symbol);
    /// The symbol drawn in one colour, `size` logical pixels square, for `devicePixelRatio`.
    [[nodiscard]] static QPixmap symbolPixmap(Symbol symbol, const QColor &colour, int size, qreal devicePixelRatio);
    /// The tray icon and the logo of the status window's header (the app's own artwork).
    [[nodiscard]] static QIcon trayIcon();
    [[nodiscard]] static QIcon appLogo();
};

} // namespace quorvane

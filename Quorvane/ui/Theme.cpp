/*
 * Holds the application's shared look as static functions: fixed colours, a palette built from
 * them, fonts scaled from the application font, and symbols looked up by icon-theme name with a
 * bundled SVG as fallback. installApplicationStyle sets the dark style and palette for the whole
 * application, while apply gives a single window the palette. symbolPixmap renders a symbol
 * through icon and repaints its shape in one colour.
 */
#include "Quorvane/ui/Theme.h"

#include "Quorvane/ui/DarkStyle.h"

#include <QApplication>
#include <QFontInfo>
#include <QPainter>
#include <QToolTip>
#include <QWidget>

#include <cmath>

namespace quorvane {

namespace {

// Pairs each symbol's icon-theme name with the base name of its bundled resource.
struct SymbolInfo {
    const char *themeName;
    const char *resource;
};

// Some symbols share an entry: RemoveSegment and ClearText both use xmark-circle, and ShieldCheck
// and LockShield use the same theme name.
SymbolInfo symbolInfo(Theme::Symbol symbol)
{
    switch (symbol) {
    case Theme::Symbol::Checkmark:
        return { "object-select", "checkmark" };
    case Theme::Symbol::Warning:
        return { "dialog-warning", "warning" };
    case Theme::Symbol::AppendedSegment:
        return { "list-add", "plus-app" };
    case Theme::Symbol::Segment:
        return { "text-x-generic", "doc-text" };
    case Theme::Symbol::RemoveSegment:
        return { "window-close", "xmark-circle" };
    case Theme::Symbol::Expanded:
        return { "go-down", "chevron-down" };
    case Theme::Symbol::Collapsed:
        return { "go-next", "chevron-right" };
    case Theme::Symbol::Trash:
        return { "user-trash", "trash" };
    case Theme::Symbol::RecentChains:
        return { "document-open-recent", "recent" };
    case Theme::Symbol::Settings:
        return { "preferences-system", "gear" };
    case Theme::Symbol::Updates:
        return { "system-software-update", "arrow-down-circle" };
    case Theme::Symbol::Quit:
        return { "application-exit", "power" };
    case Theme::Symbol::Vocabulary:
        return { "accessories-dictionary", "book" };
    case Theme::Symbol::Account:
        return { "avatar-default", "person-circle" };
    case Theme::Symbol::About:
        return { "help-about", "info-circle" };
    case Theme::Symbol::ExternalLink:
        return { "external-link", "arrow-up-right-square" };
    case Theme::Symbol::Circle:
        return { "radio-symbolic", "circle" };
    case Theme::Symbol::CheckboxOn:
        return { "checkbox-checked-symbolic", "checkbox-on" };
    case Theme::Symbol::CheckboxOff:
        return { "checkbox-symbolic", "checkbox-off" };
    case Theme::Symbol::ShieldCheck:
        return { "security-high", "shield-check" };
    case Theme::Symbol::Star:
        return { "non-starred", "star" };
    case Theme::Symbol::StarFilled:
        return { "starred", "star-fill" };
    case Theme::Symbol::SelectionCircle:
        return { "", "circle" };
    case Theme::Symbol::Copy:
        return { "edit-copy", "doc-on-doc" };
    case Theme::Symbol::Search:
        return { "edit-find", "magnifyingglass" };
    case Theme::Symbol::ClearText:
        return { "edit-clear", "xmark-circle" };
    case Theme::Symbol::Sync:
        return { "view-refresh", "arrow-sync" };
    case Theme::Symbol::LockShield:
        return { "security-high", "lock-shield" };
    case Theme::Symbol::Inbox:
        return { "mail-folder-inbox", "tray-inbox" };
    }
    return { "", "" };
}

QString resourcePath(const char *name)
{
    // Builds the resource path from a base name: "gear" becomes ":/quorvane/icons/gear.svg".
    return QStringLiteral(":/quorvane/icons/%1.svg").arg(QLatin1String(name));
}

// The body size of the application font in pixels; the text styles scale from it as the
// platform's styles scale from a 13-pixel body.
qreal bodyPixelSize()
{
    // QFontInfo reports the font as actually matched, so a font set in points still yields pixels;
    // anything below 9 is raised to 9.
    return qMax(QFontInfo(QGuiApplication::font()).pixelSize(), 9);
}

} // namespace

// Every colour group gets the same roles; only the disabled group differs, in its text colours and
// its highlight.
QPalette Theme::palette()
{
    QPalette p;
    const QColor window = windowBackground();
    const QColor base(0x16, 0x16, 0x18);
    const QColor button(0x3a, 0x3a, 0x3c);
    for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        const bool disabled = group == QPalette::Disabled;
        const QColor text = disabled ? tertiaryText() : primaryText();
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, base);
        p.setColor(group, QPalette::AlternateBase, QColor(0x24, 0x24, 0x27));
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::Button, button);
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::BrightText, red());
        p.setColor(group, QPalette::Highlight, disabled ? QColor(0x3a, 0x3a, 0x3c) : accent());
        p.setColor(group, QPalette::HighlightedText, Qt::white);
        p.setColor(group, QPalette::PlaceholderText, secondaryText());
        p.setColor(group, QPalette::Link, accent());
        p.setColor(group, QPalette::LinkVisited, accent().lighter(120));
        p.setColor(group, QPalette::ToolTipBase, button);
        p.setColor(group, QPalette::ToolTipText, primaryText());
        p.setColor(group, QPalette::Light, QColor(0x48, 0x48, 0x4a));
        p.setColor(group, QPalette::Midlight, QColor(0x3a, 0x3a, 0x3c));
        p.setColor(group, QPalette::Mid, QColor(0x2c, 0x2c, 0x2e));
        p.setColor(group, QPalette::Dark, QColor(0x12, 0x12, 0x14));
        p.setColor(group, QPalette::Shadow, Qt::black);
    }
    return p;
}

void Theme::apply(QWidget *window)
{
    // Auto-fill makes the widget paint its background in the palette's Window colour.
    window->setPalette(palette());
    window->setAutoFillBackground(true);
}

// The style is set before the palette, and QApplication takes ownership of the new style. Tool
// tips get the palette separately because QToolTip keeps its own.
void Theme::installApplicationStyle()
{
    // The platform's style draws some controls in its own light colours whatever the palette.
    QApplication::setStyle(new DarkStyle);
    QApplication::setPalette(palette());
    QToolTip::setPalette(palette());
}

// Sizes follow a 13-pixel scale: a 13-pixel body gives 11 for the subheadline and 10 for captions.
// A 16-pixel body gives 16 × 11 / 13 ≈ 13.5, rounded to 14, and 12.3, rounded to 12.
QFont Theme::font(TextStyle style)
{
    const qreal body = bodyPixelSize();
    switch (style) {
    case TextStyle::Body:
        return font(body);
    case TextStyle::Headline:
        return font(body, QFont::DemiBold);
    case TextStyle::Subheadline:
        return font(body * 11.0 / 13.0);
    case TextStyle::Caption:
    case TextStyle::Caption2:
        return font(body * 10.0 / 13.0);
    }
    return font(body);
}

QFont Theme::font(qreal pixelSize, QFont::Weight weight)
{
    QFont f = QGuiApplication::font();
    // The size is rounded to the nearest pixel and kept at 1 or more, since a pixel size must be
    // positive.
    f.setPixelSize(qMax(1, int(std::lround(pixelSize))));
    f.setWeight(weight);
    return f;
}

QColor Theme::primaryText()
{
    return QColor(0xeb, 0xeb, 0xf0);
}

QColor Theme::secondaryText()
{
    return QColor(0x98, 0x98, 0x9f);
}

QColor Theme::tertiaryText()
{
    return QColor(0x63, 0x63, 0x69);
}

QColor Theme::accent()
{
    return QColor(0x0a, 0x84, 0xff);
}

QColor Theme::yellow()
{
    return QColor(0xff, 0xd6, 0x0a);
}

QColor Theme::green()
{
    return QColor(0x30, 0xd1, 0x58);
}

QColor Theme::orange()
{
    return QColor(0xff, 0x9f, 0x0a);
}

QColor Theme::red()
{
    return QColor(0xff, 0x45, 0x3a);
}

QColor Theme::windowBackground()
{
    return QColor(0x1e, 0x1e, 0x20);
}

QColor Theme::separator()
{
    // A separator line (white at a quarter) drawn at 40 % opacity.
    return withAlpha(Qt::white, 0.25 * 0.4);
}

QColor Theme::controlEdge()
{
    return withAlpha(Qt::white, 0.18);
}

QColor Theme::popupBackground()
{
    return QColor(0x2c, 0x2c, 0x2e);
}

QColor Theme::panelMaterial()
{
    return QColor(0x24, 0x24, 0x27, 0xe6);
}

QColor Theme::panelStroke()
{
    return withAlpha(Qt::white, 0.08);
}

QColor Theme::panelShadow()
{
    return withAlpha(Qt::black, 0.35);
}

// Sets the alpha rather than scaling it, so any alpha the colour had is replaced; the caller's
// colour is untouched because it is passed by value.
QColor Theme::withAlpha(QColor colour, qreal alpha)
{
    colour.setAlphaF(float(alpha));
    return colour;
}

QIcon Theme::icon(Symbol symbol)
{
    const SymbolInfo info = symbolInfo(symbol);
    // When the desktop theme has no icon of that name, the bundled SVG is used instead.
    return QIcon::fromTheme(QString::fromLatin1(info.themeName), QIcon(resourcePath(info.resource)));
}

QPixmap Theme::symbolPixmap(Symbol symbol, const QColor &colour, int size, qreal devicePixelRatio)
{
    // The pixmap is `size` logical pixels square at the given ratio; a null one is returned as it
    // is, with nothing to recolour.
    QPixmap pixmap = icon(symbol).pixmap(QSize(size, size), devicePixelRatio);
    if (pixmap.isNull())
        return pixmap;
    // Theme symbols come in their own colours; painting through their shape keeps the role colour.
    QPainter painter(&pixmap);
    // SourceIn keeps each pixel's alpha from the symbol and takes the colour from the fill, so
    // only the symbol's shape is painted.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // The fill covers the device-independent size because a painter on a high-ratio pixmap works
    // in logical pixels.
    painter.fillRect(QRect(QPoint(0, 0), pixmap.deviceIndependentSize().toSize()), colour);
    return pixmap;
}

QIcon Theme::trayIcon()
{
    return QIcon(resourcePath("tray"));
}

QIcon Theme::appLogo()
{
    return QIcon(resourcePath("logo"));
}

} // namespace quorvane

#pragma once

#include "Quorvane/ui/Theme.h"

#include <QColor>
#include <QString>

class QGroupBox;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace quorvane {

/// The labels and sections the Settings panes are built from. Every label is plain text unless
/// made by `emphasised`, whose texts are the app's own constants.
namespace SettingsText {

/// A wrapping plain-text label in `style` and `colour`.
[[nodiscard]] QLabel *label(const QString &text, QWidget *parent, Theme::TextStyle style = Theme::TextStyle::Body,
    const QColor &colour = Theme::primaryText());
/// A wrapping caption in the secondary colour.
[[nodiscard]] QLabel *caption(const QString &text, QWidget *parent, Theme::TextStyle style = Theme::TextStyle::Caption);
/// A label whose "**bold**" and "*italic*" spans are shown emphasised; the rest stays literal text.
[[nodiscard]] QLabel *emphasised(const QString &text, QWidget *parent,
    Theme::TextStyle style = Theme::TextStyle::Caption, const QColor &colour = Theme::secondaryText());
/// The rich-text form of `text` with its "**" and "*" spans turned into emphasis, everything else escaped.
[[nodiscard]] QString emphasisMarkup(const QString &text);
/// A titled section of a pane, added to `pane`, with its own vertical layout (returned).
QVBoxLayout *section(const QString &title, const QString &objectName, QWidget *parent, QVBoxLayout *pane);
/// `text` for a button or section title, where a lone "&" would mark a keyboard shortcut: shown as written.
[[nodiscard]] QString literal(const QString &text);
/// Sets `colour` as the text colour of `widget`.
void setTextColour(QWidget *widget, const QColor &colour);

} // namespace SettingsText

} // namespace quorvane

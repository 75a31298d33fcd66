/*
 * Helpers that build the Settings panes' labels and group-box sections in the theme's fonts and
 * colours. label is the base (plain text, wrapping, styled); caption and emphasised build on it,
 * emphasised switching to rich text over the markup emphasisMarkup makes from "*" and "**" spans.
 */
#include "Quorvane/settings/views/SettingsText.h"

#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

namespace quorvane::SettingsText {

void setTextColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    // Only the Active and Inactive groups are set, so the Disabled group keeps the palette's own
    // colours. WindowText covers labels, Text input widgets and ButtonText buttons.
    for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive }) {
        palette.setColor(group, QPalette::WindowText, colour);
        palette.setColor(group, QPalette::Text, colour);
        palette.setColor(group, QPalette::ButtonText, colour);
    }
    widget->setPalette(palette);
}

QString literal(const QString &text)
{
    QString escaped = text;
    // Qt shows "&&" as one literal ampersand, so "Q&A" becomes "Q&&A" and displays as "Q&A" with
    // no shortcut.
    return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QLabel *label(const QString &text, QWidget *parent, Theme::TextStyle style, const QColor &colour)
{
    auto *result = new QLabel(parent);
    // Plain text, so a "<" in the text is shown as written and never read as markup.
    result->setTextFormat(Qt::PlainText);
    result->setText(text);
    result->setWordWrap(true);
    result->setFont(Theme::font(style));
    setTextColour(result, colour);
    return result;
}

QLabel *caption(const QString &text, QWidget *parent, Theme::TextStyle style)
{
    return label(text, parent, style, Theme::secondaryText());
}

QString emphasisMarkup(const QString &text)
{
    QString out;
    bool bold = false;
    bool italic = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('*')) {
            // A "*" followed by another "*" toggles bold and consumes both; a lone "*" toggles
            // italic. E.g. "a **b** *c*" gives "a <b>b</b> <i>c</i>".
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('*')) {
                out += bold ? QStringLiteral("</b>") : QStringLiteral("<b>");
                bold = !bold;
                ++i;
            } else {
                out += italic ? QStringLiteral("</i>") : QStringLiteral("<i>");
                italic = !italic;
            }
            continue;
        }
        // Every other character is escaped one at a time, so "<", ">" and "&" stay literal text.
        out += QString(text.at(i)).toHtmlEscaped();
    }
    // Closes a span the text left open, e.g. "*x" becomes "<i>x</i>".
    if (italic)
        out += QStringLiteral("</i>");
    if (bold)
        out += QStringLiteral("</b>");
    return out;
}

QLabel *emphasised(const QString &text, QWidget *parent, Theme::TextStyle style, const QColor &colour)
{
    // Built empty through label to get its font, colour and wrapping, then switched to rich text
    // before the markup is set.
    QLabel *result = label(QString(), parent, style, colour);
    result->setTextFormat(Qt::RichText);
    result->setText(emphasisMarkup(text));
    return result;
}

QVBoxLayout *section(const QString &title, const QString &objectName, QWidget *parent, QVBoxLayout *pane)
{
    auto *box = new QGroupBox(title, parent);
    box->setObjectName(objectName);
    auto *layout = new QVBoxLayout(box);
    // The returned layout belongs to the group box; callers add the section's rows to it.
    layout->setSpacing(6);
    pane->addWidget(box);
    return layout;
}

} // namespace quorvane::SettingsText

#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <utility>

namespace quorvane {

/// Plain text wrapped to the width it gets, cut to a number of lines with an ellipsis at the end
/// of the last one. Never interprets markup: it shows what it is given. The lines are laid out
/// once per text, font, limit and width, not at every paint or measure.
class ClampedLabel : public QWidget
{
    Q_OBJECT
public:
    explicit ClampedLabel(QWidget *parent = nullptr);
    ClampedLabel(const QString &text, int maxLines, QWidget *parent = nullptr);

    void setText(const QString &text);
    [[nodiscard]] const QString &text() const { return m_text; }
    /// At most this many lines; 0 for no limit.
    void setMaxLines(int lines);
    [[nodiscard]] int maxLines() const { return m_maxLines; }
    void setColor(const QColor &colour);

    /// Whether the text is cut at the current width.
    [[nodiscard]] bool isElided() const;

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Lines {
        QStringList lines;
        bool elided = false;
    };
    /// The lines at `width`, laid out once and kept until the text, the font or the limit change.
    [[nodiscard]] const Lines &linesFor(int width) const;
    [[nodiscard]] Lines layoutFor(int width) const;
    void forgetLines();

    QString m_text;
    int m_maxLines = 0;
    // The lines at the widths last asked for (a layout asks for a few before it settles).
    mutable QList<std::pair<int, Lines>> m_lines;
    // The width of the first line unwrapped.
    mutable std::optional<int> m_naturalWidth;
};

} // namespace quorvane

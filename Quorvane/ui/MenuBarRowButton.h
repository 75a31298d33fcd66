#pragma once

#include "Quorvane/ui/Theme.h"

#include <QAbstractButton>

namespace quorvane {

/// One action row of the status window: a symbol and a title across the whole width, with an
/// accent fill under the pointer while the row is enabled.
class MenuBarRowButton : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr int iconSize = 12;
    static constexpr int iconWidth = 14;
    static constexpr int spacing = 8;
    static constexpr int horizontalMargin = 8;
    static constexpr int verticalMargin = 5;
    static constexpr int cornerRadius = 5;
    static constexpr int titleSize = 13;

    MenuBarRowButton(Theme::Symbol icon, const QString &title, QWidget *parent = nullptr);

    [[nodiscard]] Theme::Symbol icon() const { return m_icon; }
    /// The pointer is over the row; only follows the pointer while the row is enabled.
    [[nodiscard]] bool isHovered() const { return m_hovered; }
    /// Whether the accent fill shows.
    [[nodiscard]] bool isHighlighted() const { return m_hovered && isEnabled(); }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void setHovered(bool hovered);

    Theme::Symbol m_icon;
    bool m_hovered = false;
};

} // namespace quorvane

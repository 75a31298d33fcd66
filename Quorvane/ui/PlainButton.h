#pragma once

#include "Quorvane/ui/Theme.h"

#include <QAbstractButton>
#include <QColor>
#include <optional>

namespace quorvane {

/// A borderless button drawn as coloured text or as one symbol, the small controls of the status
/// window's rows.
class PlainButton : public QAbstractButton
{
    Q_OBJECT
public:
    /// A text button in `font` and `colour`.
    PlainButton(const QString &text, const QFont &font, const QColor &colour, QWidget *parent = nullptr);
    /// A symbol button, `size` logical pixels square.
    PlainButton(Theme::Symbol symbol, int size, const QColor &colour, QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_colour;
    std::optional<Theme::Symbol> m_symbol;
    int m_symbolSize = 0;
};

} // namespace quorvane

#pragma once

#include <QColor>
#include <QWidget>

class QLabel;

namespace quorvane {

/// A permission's state in one line: a small coloured dot and "<label>: <state>".
class PermissionBadge : public QWidget
{
    Q_OBJECT
public:
    explicit PermissionBadge(QWidget *parent = nullptr);

    void setState(const QString &label, const QString &state, const QColor &dot);

    [[nodiscard]] QString text() const;
    [[nodiscard]] QColor dotColour() const { return m_dotColour; }

private:
    QLabel *m_dot = nullptr;
    QLabel *m_text = nullptr;
    QColor m_dotColour;
};

} // namespace quorvane

/*
 * Shows one permission's state as a small round dot followed by "<label>: <state>" in a caption.
 * setState rewrites the text on every call but repaints the dot only when its colour changes or
 * none has been drawn yet.
 */
#include "Quorvane/settings/views/PermissionBadge.h"

#include "Quorvane/settings/views/SettingsText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

namespace quorvane {

namespace {

// Side, in device-independent pixels, of both the dot label and the circle painted into it.
constexpr int dotSize = 6;

} // namespace

PermissionBadge::PermissionBadge(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    m_dot = new QLabel(this);
    m_dot->setFixedSize(dotSize, dotSize);
    layout->addWidget(m_dot, 0, Qt::AlignVCenter);
    m_text = SettingsText::caption(QString(), this, Theme::TextStyle::Caption2);
    m_text->setWordWrap(false);
    layout->addWidget(m_text, 0, Qt::AlignVCenter);
}

void PermissionBadge::setState(const QString &label, const QString &state, const QColor &dot)
{
    m_text->setText(label + QStringLiteral(": ") + state);
    // A repeated colour skips the repaint, but only once a pixmap exists, so the first call always
    // paints, even if `dot` equals the colour held from construction.
    if (dot == m_dotColour && !m_dot->pixmap().isNull())
        return;
    m_dotColour = dot;
    const qreal ratio = devicePixelRatioF();
    // The pixmap is sized in device pixels, e.g. 12 x 12 at ratio 2, then tagged with the ratio so
    // it is laid out as 6 x 6 and stays sharp.
    QPixmap pixmap(QSize(dotSize, dotSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(dot);
    painter.drawEllipse(QRectF(0, 0, dotSize, dotSize));
    painter.end();
    m_dot->setPixmap(pixmap);
}

QString PermissionBadge::text() const
{
    return m_text->text();
}

} // namespace quorvane

#include "Quorvane/account/FreshLaunchToast.h"

#include "Quorvane/account/TrelvoAccountBridge.h"
#include "Quorvane/shell/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>

namespace quorvane {

namespace {

QString rgba(const QColor &colour)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alpha());
}

} // namespace

FreshLaunchToast::FreshLaunchToast(TrelvoAccountBridge *bridge, platform::Scheduler &scheduler, QWidget *parent)
    : QWidget(parent)
    , m_bridge(bridge)
    , m_scheduler(scheduler)
{
    setObjectName(QStringLiteral("freshLaunchToast"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);

    m_notice = new QWidget(this);
    m_notice->setObjectName(QStringLiteral("freshLaunchToastNotice"));
    m_notice->setAttribute(Qt::WA_StyledBackground);
    m_notice->setStyleSheet(
        QStringLiteral("#freshLaunchToastNotice { background-color: %1; border: 1px solid %2; "
                       "border-radius: 8px; }")
            .arg(rgba(Theme::withAlpha(Qt::black, 0.92)), rgba(Theme::withAlpha(Theme::accent(), 0.32))));
    auto *row = new QHBoxLayout(m_notice);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(10);
    auto *icon = new QLabel(m_notice);
    icon->setObjectName(QStringLiteral("freshLaunchToastIcon"));
    icon->setPixmap(Theme::symbolPixmap(Theme::Symbol::Checkmark, Theme::accent(), 14, devicePixelRatioF()));
    auto *text = new QLabel(message, m_notice);
    text->setObjectName(QStringLiteral("freshLaunchToastText"));
    text->setTextFormat(Qt::PlainText);
    text->setFont(Theme::font(12, QFont::DemiBold));
    QPalette textPalette = text->palette();
    textPalette.setColor(QPalette::WindowText, Theme::withAlpha(Qt::white, 0.92));
    text->setPalette(textPalette);
    row->addWidget(icon);
    row->addWidget(text);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 18, 18);
    column->addStretch(1);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(m_notice);
    column->addLayout(bottom);
    m_notice->hide();

    if (parent) {
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
    raise();
    if (bridge) {
        connect(bridge, &TrelvoAccountBridge::didJustRestoreChanged, this, [this]() {
            if (m_bridge && m_bridge->didJustRestore() && isVisible())
                maybePresent();
        });
    }
}

FreshLaunchToast::~FreshLaunchToast()
{
    m_scheduler.cancel(m_dismissTimer);
}

void FreshLaunchToast::maybePresent()
{
    if (m_noticeShown)
        return;
    const bool raised = m_bridge && m_bridge->didJustRestore();
    if (m_bridge)
        m_bridge->setDidJustRestore(false);
    if (!raised)
        return;
    setNoticeShown(true);
    m_scheduler.cancel(m_dismissTimer);
    QPointer<FreshLaunchToast> self(this);
    m_dismissTimer = m_scheduler.after(shownFor, [self]() {
        if (self)
            self->setNoticeShown(false);
    });
}

void FreshLaunchToast::setNoticeShown(bool shown)
{
    if (m_noticeShown == shown)
        return;
    m_noticeShown = shown;
    m_notice->setVisible(shown);
    raise();
    Q_EMIT noticeShownChanged();
}

void FreshLaunchToast::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A window restored from the task bar is not a new appearance.
    if (!event->spontaneous())
        maybePresent();
}

bool FreshLaunchToast::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

} // namespace quorvane

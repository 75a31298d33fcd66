/*
 * Builds the modal sheet shown before error reports are turned off: a centred headline, a body at
 * most 340 pixels wide, and two centred buttons. Each button emits its own signal and then accepts
 * the dialog, so the dialog's result is Accepted for both and callers tell the choice apart only
 * by the signal.
 */
#include "Quorvane/settings/views/QuorvaneOptOutNoteSheet.h"

#include "Quorvane/settings/views/SettingsText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvane {

QuorvaneOptOutNoteSheet::QuorvaneOptOutNoteSheet(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("optOutNoteSheet"));
    // Window-modal: it blocks input to its parent window's hierarchy, not to the whole
    // application.
    setWindowModality(Qt::WindowModal);
    Theme::apply(this);
    setMinimumWidth(380);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(20);

    QLabel *title = SettingsText::label(QStringLiteral("Before you turn this off"), this, Theme::TextStyle::Headline);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    QLabel *body = SettingsText::label(
        QStringLiteral("These reports are fully anonymous and help us make Quorvane better for everyone \u2014 at no "
                       "cost to you. No personal information, account details, or dictation content are ever "
                       "included."),
        this, Theme::TextStyle::Body, Theme::secondaryText());
    body->setAlignment(Qt::AlignCenter);
    body->setMaximumWidth(340);
    layout->addWidget(body, 0, Qt::AlignHCenter);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    // Equal stretches before and after the two buttons keep them centred in the row.
    buttons->addStretch(1);
    auto *turnOff = new QPushButton(QStringLiteral("Turn off anyway"), this);
    turnOff->setObjectName(QStringLiteral("turnOffAnywayButton"));
    SettingsText::setTextColour(turnOff, Theme::red());
    buttons->addWidget(turnOff);
    auto *keep = new QPushButton(QStringLiteral("Keep sending"), this);
    keep->setObjectName(QStringLiteral("keepSendingButton"));
    // "Keep sending" is the default button, so Enter keeps reports on rather than turning them
    // off.
    keep->setDefault(true);
    buttons->addWidget(keep);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    connect(keep, &QPushButton::clicked, this, [this]() {
        // The signal is emitted before accept(), so its receivers run before the dialog's accepted
        // and finished signals.
        Q_EMIT keepChosen();
        accept();
    });
    connect(turnOff, &QPushButton::clicked, this, [this]() {
        Q_EMIT turnOffChosen();
        accept();
    });
}

} // namespace quorvane

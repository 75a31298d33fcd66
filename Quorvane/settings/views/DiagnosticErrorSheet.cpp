/*
 * Builds a window-modal dialog that says why a diagnostic report could not be sent, showing
 * fallbackMessage when the given message is empty. Both buttons close the dialog by accepting it,
 * and only "Try again" then emits tryAgainChosen, so a listener can tell a retry from a plain
 * dismissal even though both end with the same accepted result.
 */
#include "Quorvane/settings/views/DiagnosticErrorSheet.h"

#include "Quorvane/settings/views/SettingsText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvane {

DiagnosticErrorSheet::DiagnosticErrorSheet(const QString &message, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("diagnosticErrorSheet"));
    setWindowModality(Qt::WindowModal);
    Theme::apply(this);
    setFixedWidth(360);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);
    layout->addWidget(
        SettingsText::label(QStringLiteral("Couldn't send diagnostic report"), this, Theme::TextStyle::Headline));
    // An empty message, such as a failure that came back with no error text, is replaced by
    // fallbackMessage so the body is never blank.
    QLabel *text = SettingsText::label(message.isEmpty() ? fallbackMessage : message, this, Theme::TextStyle::Body);
    text->setObjectName(QStringLiteral("reportErrorLabel"));
    layout->addWidget(text);

    auto *buttons = new QHBoxLayout;
    auto *retry = new QPushButton(QStringLiteral("Try again"), this);
    retry->setObjectName(QStringLiteral("tryAgainButton"));
    // As the default button, "Try again" is the one that Return presses.
    retry->setDefault(true);
    buttons->addWidget(retry);
    buttons->addStretch(1);
    auto *done = new QPushButton(QStringLiteral("Done"), this);
    done->setObjectName(QStringLiteral("doneButton"));
    buttons->addWidget(done);
    layout->addLayout(buttons);

    // accept() runs before the signal, so the sheet is already closed when whatever is connected
    // to tryAgainChosen starts a new send.
    connect(retry, &QPushButton::clicked, this, [this]() {
        accept();
        Q_EMIT tryAgainChosen();
    });
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace quorvane

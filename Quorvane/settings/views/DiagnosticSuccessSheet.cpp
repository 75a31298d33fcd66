/*
 * Shows the code of a sent diagnostic report in a large, mouse-selectable monospaced label and
 * lets the user copy it. copy writes the code to the pasteboard when one was given, switches the
 * button text to "Copied", and asks the scheduler to switch it back after copyConfirmationTime.
 * The timer id in m_confirmationTimer is the state that copy, the timer's callback and the
 * destructor share: a repeat copy cancels and restarts the wait, and the destructor cancels one
 * still pending. Without a scheduler the button keeps reading "Copied" after the first copy.
 */
#include "Quorvane/settings/views/DiagnosticSuccessSheet.h"

#include "Quorvane/dictation/Pasteboard.h"
#include "Quorvane/settings/views/SettingsText.h"
#include "platform/Scheduler.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvane {

namespace {

// How long the button keeps reading "Copied" after each copy.
constexpr platform::Duration copyConfirmationTime { 1500 };

} // namespace

DiagnosticSuccessSheet::DiagnosticSuccessSheet(
    const QString &code, Pasteboard *pasteboard, platform::Scheduler *scheduler, QWidget *parent)
    : QDialog(parent)
    , m_code(code)
    , m_pasteboard(pasteboard)
    , m_scheduler(scheduler)
{
    setObjectName(QStringLiteral("diagnosticSuccessSheet"));
    setWindowModality(Qt::WindowModal);
    Theme::apply(this);
    setFixedWidth(360);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);
    layout->addWidget(SettingsText::label(QStringLiteral("Diagnostic report sent"), this, Theme::TextStyle::Headline));
    layout->addWidget(SettingsText::label(
        QStringLiteral("Share this code with support so we can find your report:"), this, Theme::TextStyle::Body));

    // The code comes from the service: shown as text, never as markup.
    auto *codeLabel = new QLabel(this);
    codeLabel->setObjectName(QStringLiteral("reportCodeLabel"));
    codeLabel->setTextFormat(Qt::PlainText);
    codeLabel->setText(code);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(22);
    mono.setWeight(QFont::DemiBold);
    codeLabel->setFont(mono);
    // Being selectable, the code can still be copied by hand when no pasteboard was passed in.
    codeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    codeLabel->setContentsMargins(0, 4, 0, 4);
    layout->addWidget(codeLabel);

    auto *buttons = new QHBoxLayout;
    m_copyButton = new QPushButton(QStringLiteral("Copy code"), this);
    m_copyButton->setObjectName(QStringLiteral("copyCodeButton"));
    // As the default button, "Copy code" is the one that Return presses.
    m_copyButton->setDefault(true);
    buttons->addWidget(m_copyButton);
    buttons->addStretch(1);
    auto *done = new QPushButton(QStringLiteral("Done"), this);
    done->setObjectName(QStringLiteral("doneButton"));
    buttons->addWidget(done);
    layout->addLayout(buttons);

    connect(m_copyButton, &QPushButton::clicked, this, &DiagnosticSuccessSheet::copy);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
}

DiagnosticSuccessSheet::~DiagnosticSuccessSheet()
{
    // The pending callback captures this, so it must be cancelled here; otherwise it could run
    // against a destroyed sheet.
    if (m_confirmationTimer && m_scheduler)
        m_scheduler->cancel(m_confirmationTimer);
}

void DiagnosticSuccessSheet::copy()
{
    // With an empty code, nothing is written and no confirmation is shown.
    if (m_code.isEmpty())
        return;
    if (m_pasteboard)
        (void)m_pasteboard->writeText(m_code);
    setCopyConfirmation(true);
    // Without a scheduler nothing ever resets the confirmation, so the button stays "Copied".
    if (!m_scheduler)
        return;
    // A second copy restarts the wait. For example, copies at 0 ms and 1000 ms make the text
    // revert at 2500 ms instead of 1500 ms.
    if (m_confirmationTimer)
        m_scheduler->cancel(m_confirmationTimer);
    m_confirmationTimer = m_scheduler->after(copyConfirmationTime, [this]() {
        // Zero means no timer is pending. It is cleared here so the destructor does not cancel an
        // id that has already fired.
        m_confirmationTimer = 0;
        setCopyConfirmation(false);
    });
}

void DiagnosticSuccessSheet::setCopyConfirmation(bool on)
{
    m_copyConfirmation = on;
    m_copyButton->setText(on ? QStringLiteral("Copied") : QStringLiteral("Copy code"));
}

} // namespace quorvane

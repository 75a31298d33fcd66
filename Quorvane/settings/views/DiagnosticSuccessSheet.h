#pragma once

#include <QDialog>

class QPushButton;

namespace quorvane {

namespace platform {
class Scheduler;
}

class Pasteboard;

/// Shows the short code of a diagnostic report that was sent, with "Copy code" (which reads
/// "Copied" for 1.5 s after a copy) and "Done".
class DiagnosticSuccessSheet : public QDialog
{
    Q_OBJECT
public:
    DiagnosticSuccessSheet(
        const QString &code, Pasteboard *pasteboard, platform::Scheduler *scheduler, QWidget *parent = nullptr);
    ~DiagnosticSuccessSheet() override;

    [[nodiscard]] bool copyConfirmation() const { return m_copyConfirmation; }

private:
    void copy();
    void setCopyConfirmation(bool on);

    QString m_code;
    Pasteboard *m_pasteboard = nullptr;
    platform::Scheduler *m_scheduler = nullptr;
    QPushButton *m_copyButton = nullptr;
    bool m_copyConfirmation = false;
    quint64 m_confirmationTimer = 0;
};

} // namespace quorvane

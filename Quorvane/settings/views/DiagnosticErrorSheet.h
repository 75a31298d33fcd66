#pragma once

#include <QDialog>

namespace quorvane {

/// Says why a diagnostic report could not be sent, with "Try again" and "Done". The message is
/// shown as plain text: it may come from the service.
class DiagnosticErrorSheet : public QDialog
{
    Q_OBJECT
public:
    static inline const QString fallbackMessage = QStringLiteral("Something went wrong. Please try again.");

    explicit DiagnosticErrorSheet(const QString &message, QWidget *parent = nullptr);

Q_SIGNALS:
    void tryAgainChosen();
};

} // namespace quorvane

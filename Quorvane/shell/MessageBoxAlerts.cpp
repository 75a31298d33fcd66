#include "Quorvane/shell/MessageBoxAlerts.h"

#include <QMessageBox>
#include <QPushButton>

namespace quorvane {

Alerts::Response MessageBoxAlerts::run(const Alert &alert)
{
    QMessageBox box(alert.style == Alert::Style::warning ? QMessageBox::Warning : QMessageBox::Information, alert.title,
        alert.title);
    box.setInformativeText(alert.informativeText);
    QPushButton *first = box.addButton(alert.firstButton, QMessageBox::AcceptRole);
    box.setDefaultButton(first);
    if (!alert.secondButton.isEmpty())
        box.setEscapeButton(box.addButton(alert.secondButton, QMessageBox::RejectRole));
    else
        box.setEscapeButton(first);
    box.exec();
    return box.clickedButton() == first ? Response::first : Response::second;
}

} // namespace quorvane

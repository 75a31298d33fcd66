#include "Quorvane/shell/MessageBoxAlerts.h"

#include "Quorvane/shell/Theme.h"

#include <QMessageBox>
#include <QPushButton>

namespace quorvane {

Alerts::Response MessageBoxAlerts::run(const Alert &alert)
{
    const std::unique_ptr<QMessageBox> box = messageBox(alert);
    box->exec();
    return box->clickedButton() == box->defaultButton() ? Response::first : Response::second;
}

std::unique_ptr<QMessageBox> MessageBoxAlerts::messageBox(const Alert &alert)
{
    auto box = std::make_unique<QMessageBox>(
        alert.style == Alert::Style::warning ? QMessageBox::Warning : QMessageBox::Information, alert.title,
        alert.title);
    // A box is a window of its own: it does not take the palette of the window it comes from.
    Theme::apply(box.get());
    box->setInformativeText(alert.informativeText);
    QPushButton *first = box->addButton(alert.firstButton, QMessageBox::AcceptRole);
    box->setDefaultButton(first);
    if (!alert.secondButton.isEmpty())
        box->setEscapeButton(box->addButton(alert.secondButton, QMessageBox::RejectRole));
    else
        box->setEscapeButton(first);
    return box;
}

} // namespace quorvane

#pragma once

#include <QDialog>

namespace quorvane {

/// The one-time note shown before anonymous error reports are turned off. "Keep sending" and
/// "Turn off anyway" each report their choice and close the sheet; closing it any other way
/// (Escape, the close button) chooses nothing.
class QuorvaneOptOutNoteSheet : public QDialog
{
    Q_OBJECT
public:
    explicit QuorvaneOptOutNoteSheet(QWidget *parent = nullptr);

Q_SIGNALS:
    void keepChosen();
    void turnOffChosen();
};

} // namespace quorvane

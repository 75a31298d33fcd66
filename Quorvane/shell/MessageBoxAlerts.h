#pragma once

#include "Quorvane/shell/Alerts.h"

#include <memory>

class QMessageBox;

namespace quorvane {

/// Alerts as modal message boxes in the app's dark look; closing the box counts as the second
/// button.
class MessageBoxAlerts final : public Alerts
{
public:
    Response run(const Alert &alert) override;

    /// The box `run` shows: the first button is the default, the second (else the first) answers
    /// Escape.
    [[nodiscard]] static std::unique_ptr<QMessageBox> messageBox(const Alert &alert);
};

} // namespace quorvane

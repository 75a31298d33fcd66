#pragma once

#include "Quorvane/shell/Alerts.h"

namespace quorvane {

/// Alerts as modal message boxes; closing the box counts as the second button.
class MessageBoxAlerts final : public Alerts
{
public:
    Response run(const Alert &alert) override;
};

} // namespace quorvane

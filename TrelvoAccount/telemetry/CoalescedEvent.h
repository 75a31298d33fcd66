#pragma once

#include "TrelvoAccount/telemetry/CoalescedEntry.h"

#include <QJsonObject>

namespace trelvo {

/// One element of a batch's "events": a buffered entry with the identifier of this delivery.
struct CoalescedEvent {
    QString clientEventId;
    CoalescedEntry entry;

    /// The wire object; absent optional values are left out, never written as null.
    [[nodiscard]] QJsonObject toJson() const;
};

} // namespace trelvo

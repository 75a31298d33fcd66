#pragma once

#include "TrelvoAccount/telemetry/CoalescedEvent.h"

#include <QByteArray>
#include <QJsonObject>

#include <vector>

namespace trelvo {

/// The request body of one delivery to the identity service's error-events endpoint.
struct ErrorBatch {
    static constexpr int schemaVersion = 1;

    QString batchId;
    QString dailyToken;
    QString appSlug;
    QString platform;
    QString appVersion;
    QString osVersion;
    std::vector<CoalescedEvent> events;

    [[nodiscard]] QJsonObject toJson() const;
    /// Compact JSON, the bytes that are posted.
    [[nodiscard]] QByteArray encode() const;
};

} // namespace trelvo

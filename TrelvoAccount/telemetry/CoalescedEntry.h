#pragma once

#include "TrelvoAccount/telemetry/BreadcrumbEntry.h"
#include "platform/Clock.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace trelvo {

/// Repeats of one fingerprint, counted while they wait in the error reporter's buffer.
struct CoalescedEntry {
    QString fingerprint;
    QString severity;
    QString category;
    std::optional<QString> specId;
    QString messageTemplate; // at most 256 characters
    std::optional<QString> exceptionType;
    std::optional<QStringList> topFrames; // at most 3
    std::optional<QString> frameDigest;
    int count = 1;
    quorvane::platform::TimePoint firstSeen;
    quorvane::platform::TimePoint lastSeen;
    std::optional<std::vector<BreadcrumbEntry>> breadcrumbs; // at most 10
};

} // namespace trelvo

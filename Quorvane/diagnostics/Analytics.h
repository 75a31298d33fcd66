#pragma once

#include <QString>
#include <QVariantMap>

namespace quorvane {

/// Product analytics. Callers never wait on it and it never reports failure.
class Analytics
{
public:
    /// Records `event` (a lower snake_case name) with optional properties.
    static void track(const QString &event, const QVariantMap &properties = {});
};

} // namespace quorvane

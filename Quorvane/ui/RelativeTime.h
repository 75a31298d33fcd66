#pragma once

#include <QDateTime>
#include <QString>

namespace quorvane {

/// Short relative dates ("5 min. ago", "in 2 hr."), counted in the largest whole unit.
class RelativeTime
{
public:
    [[nodiscard]] static QString abbreviated(const QDateTime &date, const QDateTime &now);
};

} // namespace quorvane

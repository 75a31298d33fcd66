#pragma once

#include "TrelvoAccount/client/TrelvoLogLevel.h"

#include <QMap>
#include <QString>

#include <functional>

namespace trelvo {

/// Field map of one structured log event: text keys to text values.
using TrelvoLogFields = QMap<QString, QString>;

/// The host's log sink: level, a snake_case event name and the event's fields. It may be called
/// from any thread, so it must be safe to call concurrently. An empty function logs nothing.
using TrelvoLogger = std::function<void(TrelvoLogLevel level, const QString &event, const TrelvoLogFields &fields)>;

/// Calls `logger` when one is set.
inline void trelvoLog(
    const TrelvoLogger &logger, TrelvoLogLevel level, const QString &event, const TrelvoLogFields &fields)
{
    if (logger)
        logger(level, event, fields);
}

} // namespace trelvo

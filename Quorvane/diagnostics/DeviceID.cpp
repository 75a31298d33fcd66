#include "Quorvane/diagnostics/DeviceID.h"

#include "Quorvane/diagnostics/AppServices.h"
#include "platform/Defaults.h"

#include <QUuid>

#include <mutex>

namespace quorvane {

QString DeviceID::current()
{
    return current(AppServices::defaults());
}

QString DeviceID::current(platform::Defaults &defaults)
{
    // Two threads asking at first use must not each store a different identifier.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const QString stored = defaults.stringValue(defaultsKey);
    if (!stored.isEmpty())
        return stored;
    const QString created = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    defaults.setValue(defaultsKey, created);
    return created;
}

} // namespace quorvane

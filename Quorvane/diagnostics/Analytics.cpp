#include "Quorvane/diagnostics/Analytics.h"

namespace quorvane {

void Analytics::track(const QString &, const QVariantMap &)
{
}

} // namespace quorvane

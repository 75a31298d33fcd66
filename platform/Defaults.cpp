/*
 * Typed reads built on the abstract `value()`: each asks once for the stored QVariant and turns it
 * into a bool, double or text, or uses the fallback when the key is absent or cannot be read.
 */
#include "platform/Defaults.h"

namespace quorvane::platform {

bool Defaults::boolValue(const QString &key, bool fallback) const
{
    return optionalBoolValue(key).value_or(fallback);
}

std::optional<bool> Defaults::optionalBoolValue(const QString &key) const
{
    const QVariant v = value(key);
    if (!v.isValid())
        return std::nullopt;
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    // QSettings hands back text for values written by an earlier run.
    const QString text = v.toString().trimmed().toLower();
    // For example, " TRUE " trims and lowercases to "true" and reads as true. "yes" matches
    // neither pair and gives nothing, so `boolValue` uses its fallback.
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return std::nullopt;
}

double Defaults::doubleValue(const QString &key, double fallback) const
{
    const QVariant v = value(key);
    if (!v.isValid())
        return fallback;
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok ? d : fallback;
}

QString Defaults::stringValue(const QString &key) const
{
    const QVariant v = value(key);
    return v.isValid() ? v.toString() : QString();
}

} // namespace quorvane::platform

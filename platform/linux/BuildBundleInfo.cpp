/*
 * Answers bundle lookups from values compiled into the build. Version, build number and update
 * settings come from build macros, while identifier and name are fixed strings. Any other key
 * yields nothing.
 */
#include "platform/linux/BuildBundleInfo.h"

#include "platform/BuildConfig.h"

namespace quorvane::platform {

std::optional<QString> BuildBundleInfo::value(const QString &key) const
{
    // Treats an empty macro as absent, so a build without an update feed, for example, reports no
    // value instead of an empty string.
    const auto nonEmpty = [](const char *text) -> std::optional<QString> {
        const QString value = QString::fromUtf8(text);
        if (value.isEmpty())
            return std::nullopt;
        return value;
    };
    if (key == QLatin1String(BundleKeys::ShortVersion))
        return nonEmpty(QUORVANE_VERSION_STRING);
    if (key == QLatin1String(BundleKeys::BuildVersion))
        return nonEmpty(QUORVANE_BUILD_NUMBER);
    if (key == QLatin1String(BundleKeys::Identifier))
        return QStringLiteral("dev.trelvo.quorvane");
    if (key == QLatin1String(BundleKeys::Name))
        return QStringLiteral("Quorvane");
    if (key == QLatin1String(BundleKeys::UpdateFeedURL))
        return nonEmpty(QUORVANE_UPDATE_FEED_URL);
    if (key == QLatin1String(BundleKeys::UpdatePublicKey))
        return nonEmpty(QUORVANE_UPDATE_PUBLIC_KEY);
    return std::nullopt;
}

} // namespace quorvane::platform

#pragma once

#include <QString>

namespace quorvane {

namespace platform {
class BundleInfo;
}

namespace Constants::Identity {
/// The application's short version, "0" when the bundle has none.
[[nodiscard]] QString appVersion();
[[nodiscard]] QString appVersion(const platform::BundleInfo &bundle);
/// The application's build number, "0" when the bundle has none.
[[nodiscard]] QString buildNumber(const platform::BundleInfo &bundle);
} // namespace Constants::Identity

} // namespace quorvane

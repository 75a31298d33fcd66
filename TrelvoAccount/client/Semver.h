#pragma once

#include <QString>

namespace trelvo {

/// Dotted version comparison.
namespace Semver {
/// -1, 0 or 1 as `a` is lower than, equal to or higher than `b`. Components are split at ".",
/// empty ones dropped; each is a signed 64-bit decimal integer, anything else counts as 0;
/// missing components count as 0.
[[nodiscard]] int compare(const QString &a, const QString &b);
} // namespace Semver

} // namespace trelvo

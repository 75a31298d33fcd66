#pragma once

#include "platform/BundleInfo.h"

namespace quorvane::platform {

/// Bundle information fixed at build time from the project's version.
class BuildBundleInfo final : public BundleInfo
{
public:
    [[nodiscard]] std::optional<QString> value(const QString &key) const override;
};

} // namespace quorvane::platform

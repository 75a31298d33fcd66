#pragma once

#include "platform/UrlOpener.h"

namespace quorvane::platform {

/// Opens web addresses through the desktop's URL handler (QDesktopServices, which runs the
/// desktop's opener for the user's default browser). The browser gets the descriptor limit the
/// process started with (DescriptorLimit).
class DesktopUrlOpener final : public UrlOpener
{
public:
    bool open(const QUrl &url) override;
};

} // namespace quorvane::platform

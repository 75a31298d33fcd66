/*
 * Rejects anything but web addresses, then opens through QDesktopServices with the original
 * descriptor limit held across the call.
 */
#include "platform/linux/DesktopUrlOpener.h"

#include "platform/linux/DescriptorLimit.h"

#include <QDesktopServices>

namespace quorvane::platform {

bool DesktopUrlOpener::open(const QUrl &url)
{
    if (!isWebAddress(url))
        return false;
    const DescriptorLimit::ForChildren originalLimit;
    return QDesktopServices::openUrl(url);
}

} // namespace quorvane::platform

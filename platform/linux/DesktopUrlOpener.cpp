#include "platform/linux/DesktopUrlOpener.h"

#include <QDesktopServices>

namespace quorvane::platform {

bool DesktopUrlOpener::open(const QUrl &url)
{
    if (!isWebAddress(url))
        return false;
    return QDesktopServices::openUrl(url);
}

} // namespace quorvane::platform

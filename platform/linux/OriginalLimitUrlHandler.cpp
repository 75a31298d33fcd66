#include "platform/linux/OriginalLimitUrlHandler.h"

#include "platform/linux/DescriptorLimit.h"

#include <QDesktopServices>

namespace quorvane::platform {

namespace {

const char *const schemes[] = { "http", "https", "mailto", "file" };

} // namespace

OriginalLimitUrlHandler::OriginalLimitUrlHandler(QObject *parent)
    : QObject(parent)
{
    for (const char *scheme : schemes)
        QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "open");
}

OriginalLimitUrlHandler::~OriginalLimitUrlHandler()
{
    for (const char *scheme : schemes)
        QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
}

void OriginalLimitUrlHandler::open(const QUrl &url)
{
    const DescriptorLimit::ForChildren originalLimit;
    // Called again from inside its handler, openUrl goes to the desktop's own opener.
    QDesktopServices::openUrl(url);
}

} // namespace quorvane::platform

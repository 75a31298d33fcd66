/*
 * Registers itself as the desktop URL handler for the http, https, mailto and file schemes from
 * construction to destruction. Each address opened that way goes through the stored opener while a
 * DescriptorLimit::ForChildren object is alive.
 */
#include "platform/linux/OriginalLimitUrlHandler.h"

#include "platform/linux/DescriptorLimit.h"

#include <QDesktopServices>

namespace quorvane::platform {

namespace {

const char *const schemes[] = { "http", "https", "mailto", "file" };

} // namespace

OriginalLimitUrlHandler::OriginalLimitUrlHandler(std::function<void(const QUrl &)> desktopOpener, QObject *parent)
    : QObject(parent)
    , m_desktopOpener(std::move(desktopOpener))
{
    if (!m_desktopOpener) {
        // Called again from inside its handler, openUrl goes to the desktop's own opener.
        m_desktopOpener = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    }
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
    // This object lives until the function returns, so the whole opener call, including any
    // program it starts, runs inside its scope.
    const DescriptorLimit::ForChildren originalLimit;
    m_desktopOpener(url);
}

} // namespace quorvane::platform

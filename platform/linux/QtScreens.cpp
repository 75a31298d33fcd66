/*
 * Lists each screen's full and available geometry, the primary first and the rest in Qt's order,
 * and gives the cursor's global position.
 */
#include "platform/linux/QtScreens.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace quorvane::platform {

QList<ScreenArea> QtScreens::screens() const
{
    QList<ScreenArea> result;
    QScreen *primary = QGuiApplication::primaryScreen();
    if (primary != nullptr)
        result.append(ScreenArea { primary->geometry(), primary->availableGeometry() });
    for (QScreen *screen : QGuiApplication::screens()) {
        // The primary was added already, so it is listed once.
        if (screen != primary)
            result.append(ScreenArea { screen->geometry(), screen->availableGeometry() });
    }
    return result;
}

QPoint QtScreens::cursor() const
{
    return QCursor::pos();
}

} // namespace quorvane::platform

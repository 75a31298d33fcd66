/*
 * Emits didBecomeActive each time the Qt application becomes active; outside a QGuiApplication
 * nothing is connected, so it never fires.
 */
#include "platform/linux/GuiAppActivation.h"

#include <QGuiApplication>

namespace quorvane::platform {

GuiAppActivation::GuiAppActivation(QObject *parent)
    : AppActivation(parent)
{
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                Q_EMIT didBecomeActive();
        });
    }
}

} // namespace quorvane::platform

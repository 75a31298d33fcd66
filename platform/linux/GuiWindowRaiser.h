#pragma once

#include "platform/WindowRaiser.h"

#include <QObject>
#include <QPointer>
class QWindow;

namespace quorvane::platform {

/// Raises windows through QGuiApplication. The "main" window is the one that last had the
/// focus (the focused window is gone once the browser has it). An activation token is passed
/// on through the environment, where the Wayland backend takes it for its next activation
/// request and the X11 backend for its startup notification; compositors that refuse the
/// raise anyway usually mark the window as wanting attention.
class GuiWindowRaiser final : public QObject, public WindowRaiser
{
    Q_OBJECT
public:
    explicit GuiWindowRaiser(QObject *parent = nullptr);

    void bringForward(QWindow *preferred, const QString &activationToken) override;

private:
    QPointer<QWindow> m_lastFocused;
};

} // namespace quorvane::platform

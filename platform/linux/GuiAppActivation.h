#pragma once

#include "platform/AppActivation.h"

namespace quorvane::platform {

/// Activation from QGuiApplication's application state (a window of the app gained focus).
class GuiAppActivation final : public AppActivation
{
    Q_OBJECT
public:
    explicit GuiAppActivation(QObject *parent = nullptr);
};

} // namespace quorvane::platform

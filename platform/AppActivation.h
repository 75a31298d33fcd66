#pragma once

#include <QObject>

namespace quorvane::platform {

/// Announces that the application became the active one. Tests emit `didBecomeActive` directly.
class AppActivation : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void didBecomeActive();
};

} // namespace quorvane::platform

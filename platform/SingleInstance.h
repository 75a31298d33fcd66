#pragma once

#include "platform/InstanceRequest.h"

#include <QObject>

namespace quorvane::platform {

/// One running copy of the application per user. The running copy receives what later starts
/// hand over (`requestReceived`, on the main thread, after the sender was answered).
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    /// Another process of this user is the running copy (this one is a duplicate).
    [[nodiscard]] virtual bool isAnotherInstanceRunning() const = 0;

Q_SIGNALS:
    void requestReceived(const quorvane::platform::InstanceRequest &request);
};

} // namespace quorvane::platform

#pragma once

#include "platform/SingleInstance.h"

namespace quorvane::platform {

/// A single-instance check whose answer the test sets; `deliver` plays a second start.
class FakeSingleInstance final : public SingleInstance
{
    Q_OBJECT
public:
    using SingleInstance::SingleInstance;

    [[nodiscard]] bool isAnotherInstanceRunning() const override { return anotherRunning; }
    void deliver(const InstanceRequest &request) { Q_EMIT requestReceived(request); }

    bool anotherRunning = false;
};

} // namespace quorvane::platform

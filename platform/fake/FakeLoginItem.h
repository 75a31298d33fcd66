#pragma once

#include "platform/LoginItem.h"

namespace quorvane::platform {

/// A login item for tests: a settable status, and register/unregister that succeed (moving the
/// status) or fail with a scripted error.
class FakeLoginItem final : public LoginItem
{
public:
    [[nodiscard]] Status status() const override { return m_status; }
    void setStatus(Status status) { m_status = status; }
    void setFailure(QString description) { m_failure = std::move(description); }
    /// The status a successful registration leads to (enabled unless the user must approve).
    void setStatusAfterRegister(Status status) { m_afterRegister = status; }

    [[nodiscard]] Result registerItem() override
    {
        ++m_registers;
        if (!m_failure.isEmpty())
            return { false, m_failure };
        m_status = m_afterRegister;
        return {};
    }
    [[nodiscard]] Result unregisterItem() override
    {
        ++m_unregisters;
        if (!m_failure.isEmpty())
            return { false, m_failure };
        m_status = Status::notRegistered;
        return {};
    }
    [[nodiscard]] int registers() const { return m_registers; }
    [[nodiscard]] int unregisters() const { return m_unregisters; }

private:
    Status m_status = Status::notRegistered;
    Status m_afterRegister = Status::enabled;
    QString m_failure;
    int m_registers = 0;
    int m_unregisters = 0;
};

} // namespace quorvane::platform

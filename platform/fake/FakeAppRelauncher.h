#pragma once

#include "platform/AppRelauncher.h"

namespace quorvane::platform {

/// Records relaunches; the launch can be made to fail.
class FakeAppRelauncher final : public AppRelauncher
{
public:
    [[nodiscard]] Result launchNewInstance() override
    {
        ++m_launches;
        // A launch is counted even when it fails; an empty failure text means success, returned as
        // a default-built Result.
        if (!m_failure.isEmpty())
            return { false, m_failure };
        return {};
    }
    void terminate() override { ++m_terminations; }
    void setFailure(QString description) { m_failure = std::move(description); }
    [[nodiscard]] int launches() const { return m_launches; }
    [[nodiscard]] int terminations() const { return m_terminations; }

private:
    QString m_failure;
    int m_launches = 0;
    int m_terminations = 0;
};

} // namespace quorvane::platform

#pragma once

#include "platform/InputMonitoringAccess.h"

namespace quorvane::platform {

/// Input Monitoring for tests: the current answer, and what a request turns it into.
class FakeInputMonitoringAccess final : public InputMonitoringAccess
{
public:
    [[nodiscard]] Answer check() const override { return m_answer; }
    [[nodiscard]] bool request() override
    {
        ++m_requests;
        return m_answer == Answer::granted;
    }
    void setAnswer(Answer answer) { m_answer = answer; }
    [[nodiscard]] int requests() const { return m_requests; }

private:
    Answer m_answer = Answer::unknown;
    int m_requests = 0;
};

} // namespace quorvane::platform

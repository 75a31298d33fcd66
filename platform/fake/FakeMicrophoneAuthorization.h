#pragma once

#include "platform/MicrophoneAuthorization.h"

namespace quorvane::platform {

/// Microphone permission for tests: any status, and the user's answer to the prompt.
class FakeMicrophoneAuthorization final : public MicrophoneAuthorization
{
public:
    [[nodiscard]] Status status() const override { return m_status; }
    void setStatus(Status status) { m_status = status; }
    /// What the user answers when prompted; the status follows the answer.
    void setAnswer(bool grant) { m_answer = grant; }
    [[nodiscard]] int prompts() const { return m_prompts; }

    [[nodiscard]] QCoro::Task<bool> requestAccess() override
    {
        ++m_prompts;
        if (m_status == Status::notDetermined)
            m_status = m_answer ? Status::authorized : Status::denied;
        co_return m_status == Status::authorized;
    }

private:
    Status m_status = Status::authorized;
    bool m_answer = true;
    int m_prompts = 0;
};

} // namespace quorvane::platform

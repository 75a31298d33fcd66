/*
 * Tests set the current trust and the prompt's answer, and count the prompts asked.
 */
#pragma once

#include "platform/AccessibilityTrust.h"

namespace quorvane::platform {

/// Accessibility trust for tests, with the user's answer to the prompt.
class FakeAccessibilityTrust final : public AccessibilityTrust
{
public:
    [[nodiscard]] bool isTrusted() const override { return m_trusted; }
    [[nodiscard]] bool promptForTrust() override
    {
        ++m_prompts;
        // Trust only grows: an answer of false leaves an already trusted fake trusted, while false
        // trust and a true answer turn it true.
        m_trusted = m_trusted || m_answer;
        return m_trusted;
    }
    void setTrusted(bool trusted) { m_trusted = trusted; }
    void setAnswer(bool answer) { m_answer = answer; }
    [[nodiscard]] int prompts() const { return m_prompts; }

private:
    bool m_trusted = false;
    bool m_answer = false;
    int m_prompts = 0;
};

} // namespace quorvane::platform

#pragma once

#include "platform/AppleIdAuthorization.h"

namespace quorvane::platform {

/// A scripted sheet: records each request and keeps its completion until the test delivers an
/// outcome (or several, to check that only the first counts). With `immediate` set, every
/// request is answered with it at once.
class FakeAppleIdAuthorization final : public AppleIdAuthorization
{
public:
    struct Request {
        QWindow *anchor = nullptr;
        QList<Scope> scopes;
    };

    [[nodiscard]] bool isAvailable() const override { return available; }
    void perform(QWindow *anchor, const QList<Scope> &scopes, Completion completion) override
    {
        m_requests.append({ anchor, scopes });
        m_completion = std::move(completion);
        if (immediate)
            deliver(*immediate);
    }

    /// Hands `outcome` to the last request's completion.
    void deliver(const Outcome &outcome)
    {
        if (m_completion)
            m_completion(outcome);
    }
    [[nodiscard]] const QList<Request> &requests() const { return m_requests; }
    [[nodiscard]] bool isWaiting() const { return static_cast<bool>(m_completion); }

    bool available = true;
    std::optional<Outcome> immediate;

private:
    QList<Request> m_requests;
    Completion m_completion;
};

} // namespace quorvane::platform

#pragma once

#include "platform/PathMonitor.h"

namespace quorvane::platform {

/// Path updates sent by the test, from whichever thread it calls `update` on.
class FakePathMonitor final : public PathMonitor
{
public:
    void start(Handler handler) override
    {
        m_handler = std::move(handler);
        ++m_starts;
    }
    void update(bool satisfied)
    {
        if (m_handler)
            m_handler(satisfied);
    }
    [[nodiscard]] int starts() const { return m_starts; }

private:
    Handler m_handler;
    int m_starts = 0;
};

} // namespace quorvane::platform

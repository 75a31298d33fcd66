#pragma once

#include "platform/UptimeClock.h"

#include <atomic>

namespace quorvane::platform {

/// A monotonic clock that moves only when a test says so.
class FakeUptimeClock final : public UptimeClock
{
public:
    explicit FakeUptimeClock(quint64 start = 1'000'000'000)
        : m_now(start)
    { }
    [[nodiscard]] quint64 uptimeNanoseconds() const override { return m_now.load(); }
    void advanceMilliseconds(quint64 ms) { m_now += ms * 1'000'000; }

private:
    std::atomic<quint64> m_now;
};

} // namespace quorvane::platform

#pragma once

#include "platform/Clock.h"
#include "platform/Scheduler.h"

#include <map>
#include <mutex>

namespace quorvane::platform {

/// Virtual time for tests: a clock and a scheduler whose time moves only through `advance`.
/// Timers due within an advance run in time order, each with the clock set to its due time.
class FakeTime final : public Clock, public Scheduler
{
public:
    explicit FakeTime(TimePoint start = TimePoint{std::chrono::seconds{1'700'000'000}});

    [[nodiscard]] TimePoint now() const override;
    void set(TimePoint t);

    TimerId after(Duration delay, std::function<void()> task) override;
    TimerId every(Duration interval, std::function<void()> task) override;
    void cancel(TimerId id) override;

    /// Moves time forward by `d`, running every timer that falls due on the way.
    void advance(Duration d);
    /// Runs timers already due (zero delays) without moving time.
    void runDue() { advance(Duration{0}); }
    [[nodiscard]] std::size_t pendingCount() const;

private:
    struct Timer {
        TimePoint due;
        Duration interval;
        bool repeating;
        std::function<void()> task;
    };
    mutable std::recursive_mutex m_mutex;
    TimePoint m_now;
    TimerId m_next = 1;
    std::map<TimerId, Timer> m_timers;
};

} // namespace quorvane::platform

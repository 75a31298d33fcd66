#pragma once

#include <QElapsedTimer>

#include <algorithm>
#include <vector>

#include <sys/resource.h>
#include <time.h>

namespace quorvane::bench {

/// The calling thread's own processor time, in seconds.
inline double threadSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

/// What one event cost the main thread: wall time, processor time and page faults (fresh memory,
/// which these VMs charge tens of microseconds a page for).
struct Cost {
    double wallMs = 0;
    double cpuMs = 0;
    double faults = 0;
    double preempted = 0; // involuntary context switches of the thread
};

/// Measures the calling thread from its construction on.
class Meter
{
public:
    Meter()
        : m_cpu(threadSeconds())
        , m_usage(threadUsage())
    {
        m_wall.start();
    }
    [[nodiscard]] Cost cost() const
    {
        const rusage now = threadUsage();
        return { double(m_wall.nsecsElapsed()) / 1e6, (threadSeconds() - m_cpu) * 1e3,
            double(now.ru_minflt - m_usage.ru_minflt), double(now.ru_nivcsw - m_usage.ru_nivcsw) };
    }

private:
    static rusage threadUsage()
    {
        rusage usage {};
        getrusage(RUSAGE_THREAD, &usage);
        return usage;
    }

    QElapsedTimer m_wall;
    double m_cpu;
    rusage m_usage;
};

/// The value at fraction `p` of the sorted values (0.5 the median, 1 the largest); 0 for none.
inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

} // namespace quorvane::bench

#pragma once

#include <csignal>
#include <vector>

#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane::bench {

/// The heavy load of the benchmarks: busy processes, each pinned to one of the processors this
/// program may run on (the first `count` of them), for as long as the object lives. Run the program
/// pinned (`taskset -c 2,3,4 …`) so that what it measures shares those processors with the loops.
/// Each loop is a program of its own (a shell's empty loop), not a copy of this process: a copy
/// would share this process's memory, and every first write of the benchmark to a page afterwards
/// (a reference count in a list of texts) would copy that page, which other programs never cost it.
class BusyLoops
{
public:
    explicit BusyLoops(int count)
    {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0)
            return;
        for (int cpu = 0; cpu < CPU_SETSIZE && int(m_children.size()) < count; ++cpu) {
            if (!CPU_ISSET(cpu, &allowed))
                continue;
            const pid_t child = fork();
            if (child == 0) {
                // Only system calls here: the parent has threads.
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                sched_setaffinity(0, sizeof(one), &one);
                execl("/bin/sh", "sh", "-c", "while :; do :; done", static_cast<char *>(nullptr));
                for (;;)
                    asm volatile("" ::: "memory");
            }
            if (child > 0)
                m_children.push_back(child);
        }
    }
    ~BusyLoops()
    {
        for (const pid_t child : m_children)
            kill(child, SIGKILL);
        for (const pid_t child : m_children)
            waitpid(child, nullptr, 0);
    }
    BusyLoops(const BusyLoops &) = delete;
    BusyLoops &operator=(const BusyLoops &) = delete;

private:
    std::vector<pid_t> m_children;
};

/// The loads the benchmarks compare in one run: light (whatever else runs on the machine) and
/// heavy (three busy loops on the same processors).
inline const char *loadName(int load)
{
    return load == 0 ? "light" : "heavy";
}
constexpr int kHeavyLoadLoops = 3;

} // namespace quorvane::bench

/*
 * Raises the open-descriptor soft limit to the hard limit and keeps the replaced value in a
 * process-wide atomic. ForChildren lowers the soft limit to that value while alive, then restores
 * what it found.
 */
#include "platform/linux/DescriptorLimit.h"

#include <atomic>

#include <sys/resource.h>

namespace quorvane::platform {

namespace {

// The soft limit before the last raise; RLIM_INFINITY while nothing was raised.
std::atomic<rlim_t> originalSoftLimit { RLIM_INFINITY };

} // namespace

bool DescriptorLimit::raiseToHard()
{
    struct rlimit limit {
    };
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    // Already at the hard limit, so this reports success and leaves any earlier record untouched.
    if (limit.rlim_cur >= limit.rlim_max)
        return true;
    const rlim_t original = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    originalSoftLimit = original;
    return true;
}

DescriptorLimit::ForChildren::ForChildren()
{
    const rlim_t original = originalSoftLimit;
    struct rlimit limit {
    };
    // If nothing was recorded, or the soft limit is already at or below the record, there is
    // nothing to lower and the destructor does nothing.
    if (original == RLIM_INFINITY || ::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur <= original)
        return;
    m_previous = limit.rlim_cur;
    limit.rlim_cur = original;
    m_lowered = ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

DescriptorLimit::ForChildren::~ForChildren()
{
    if (!m_lowered)
        return;
    struct rlimit limit {
    };
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    limit.rlim_cur = m_previous;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace quorvane::platform

#pragma once

#include <sys/resource.h>

namespace quorvane::platform {

/// The process's limit on open descriptors.
///
/// The running copy raises its soft limit to the hard one at start, so that a burst of
/// connections or files cannot use up its descriptors at the usual 1024. Programs it starts (the
/// browser, a file manager, its own relaunch) get the limit the process started with: many still
/// wait on descriptors with select(), which breaks above 1024.
class DescriptorLimit
{
public:
    /// Raises the soft limit to the hard one and remembers the one it replaced. False when the
    /// limit could not be changed (it stays as it was).
    static bool raiseToHard();

    /// While it lives, the soft limit is back at the one `raiseToHard` replaced, so that a program
    /// started in that time inherits it. For the main thread, around starting a program: the
    /// whole process has the lower limit meanwhile. Does nothing when the limit was never raised.
    class ForChildren
    {
    public:
        ForChildren();
        ~ForChildren();
        ForChildren(const ForChildren &) = delete;
        ForChildren &operator=(const ForChildren &) = delete;

    private:
        bool m_lowered = false;
        rlim_t m_previous = 0;
    };
};

} // namespace quorvane::platform

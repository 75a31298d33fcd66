#include "platform/linux/X11ClipboardOpening.h"

#include <cstdint>
#include <mutex>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace quorvane::platform {

/// What the opening thread and its owner share; whichever lets go last frees it.
struct X11ClipboardOpening::Shared {
    Shared()
        : wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    { }
    ~Shared()
    {
        if (wake >= 0)
            ::close(wake);
    }
    Shared(const Shared &) = delete;
    Shared &operator=(const Shared &) = delete;

    const int wake;
    mutable std::mutex mutex;
    bool done = false;
    std::unique_ptr<X11Clipboard> opened;
};

X11ClipboardOpening::X11ClipboardOpening(const QByteArray &display)
    : m_shared(std::make_shared<Shared>())
{
    // Detached: a server that never answers must not hold up whoever lets go of this object.
    std::thread([shared = m_shared, display]() {
        std::unique_ptr<X11Clipboard> opened = X11Clipboard::open(display);
        const std::lock_guard lock(shared->mutex);
        shared->opened = std::move(opened);
        shared->done = true;
        const uint64_t one = 1;
        if (shared->wake >= 0)
            (void)!::write(shared->wake, &one, sizeof one);
    }).detach();
}

X11ClipboardOpening::~X11ClipboardOpening() = default;

int X11ClipboardOpening::fd() const
{
    return m_shared->wake;
}

bool X11ClipboardOpening::done() const
{
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->done;
}

std::unique_ptr<X11Clipboard> X11ClipboardOpening::take()
{
    const std::lock_guard lock(m_shared->mutex);
    return std::move(m_shared->opened);
}

} // namespace quorvane::platform

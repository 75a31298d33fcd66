/*
 * Holds a `flock` lock through a move-only descriptor. `tryAcquire` opens or creates the file with
 * mode 0600 and takes an exclusive lock without blocking. `acquireWithin` repeats that until a
 * deadline, and `isHeld` probes with a shared lock on a fresh descriptor. Closing the descriptor,
 * in the destructor or a move assignment, releases the lock.
 */
#include "platform/linux/InstanceLock.h"

#include <QFile>

#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quorvane::platform {

namespace {

int openLockFile(const QString &path)
{
    // `O_NOFOLLOW` makes the open fail on a symbolic link instead of following it.
    return ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

} // namespace

InstanceLock::InstanceLock(int fd, QString path)
    : m_fd(fd)
    , m_path(std::move(path))
{ }

// The moved-from object keeps -1, so its destructor closes nothing.
InstanceLock::InstanceLock(InstanceLock &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_path(std::move(other.m_path))
{ }

InstanceLock &InstanceLock::operator=(InstanceLock &&other) noexcept
{
    if (this != &other) {
        // Closing the old descriptor first releases the lock this object held.
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

InstanceLock::~InstanceLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<InstanceLock> InstanceLock::tryAcquire(const QString &path)
{
    const int fd = openLockFile(path);
    if (fd < 0)
        return std::nullopt;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return InstanceLock(fd, path);
}

std::optional<InstanceLock> InstanceLock::acquireWithin(const QString &path, std::chrono::milliseconds timeout)
{
    // With a 200 ms timeout there are about five tries; a zero timeout tries once.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (auto lock = tryAcquire(path))
            return lock;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool InstanceLock::isHeld(const QString &path)
{
    // A lock asked for through a new descriptor conflicts with every holder, this process included.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // A missing or unopenable file counts as not held.
    if (fd < 0)
        return false;
    // The shared lock fails only while an exclusive holder exists; when it succeeds, the close
    // releases it.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

} // namespace quorvane::platform

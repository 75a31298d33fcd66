#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace quorvane::platform {

/// An exclusive lock on a file, held by the running copy of the application for its whole life.
/// The kernel releases it when the process ends in any way (killed included), so a lock left
/// behind by a crash never blocks a later start.
class InstanceLock
{
public:
    InstanceLock(InstanceLock &&other) noexcept;
    InstanceLock &operator=(InstanceLock &&other) noexcept;
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;
    ~InstanceLock();

    /// The lock, or nothing when another process holds it (or the file cannot be opened).
    [[nodiscard]] static std::optional<InstanceLock> tryAcquire(const QString &path);
    /// Tries again every 50 ms until `timeout` has passed. For use before the event loop runs.
    [[nodiscard]] static std::optional<InstanceLock> acquireWithin(
        const QString &path, std::chrono::milliseconds timeout);
    /// Whether anyone holds the lock at `path`, this process's own InstanceLock included.
    [[nodiscard]] static bool isHeld(const QString &path);

    [[nodiscard]] const QString &path() const { return m_path; }

private:
    InstanceLock(int fd, QString path);

    int m_fd = -1;
    QString m_path;
};

} // namespace quorvane::platform

#pragma once

#include <QString>

#include <gtest/gtest.h>

namespace quorvane::test {

/// A real filesystem of a few kilobytes (tmpfs) mounted on a folder, which a test fills up to
/// stand for a full disk: writes fail with "No space left on device" as they do on one. It is
/// seen only by the test program and the programs it starts, which run in a mount namespace of
/// their own (`enterOwnMountNamespace`); it goes with the object.
class SmallFilesystem
{
public:
    /// Moves this program into a mount namespace of its own, where nothing it mounts reaches the
    /// rest of the system; called by the test programs' main before any thread starts. False
    /// where the system does not allow it (not root): then no `SmallFilesystem` can be made.
    static bool enterOwnMountNamespace();
    /// Why no `SmallFilesystem` can be made here; empty when one can.
    [[nodiscard]] static QString unavailableReason();

    /// Mounts one of `bytes` on `folder` (made when missing).
    SmallFilesystem(const QString &folder, qint64 bytes);
    ~SmallFilesystem();
    SmallFilesystem(const SmallFilesystem &) = delete;
    SmallFilesystem &operator=(const SmallFilesystem &) = delete;

    [[nodiscard]] bool isMounted() const { return m_mounted; }
    [[nodiscard]] const QString &path() const { return m_folder; }
    /// Takes every free byte but `leaveFree` (rounded to its blocks) with a file of its own.
    [[nodiscard]] bool fill(qint64 leaveFree = 0);
    /// Gives back what `fill` took.
    void makeRoom();
    [[nodiscard]] qint64 freeBytes() const;

private:
    QString m_folder;
    bool m_mounted = false;
    int m_filling = 0;
};

} // namespace quorvane::test

/// Skips the test, with the reason, where no `SmallFilesystem` can be made.
#define QUORVANE_SKIP_WITHOUT_SMALL_FILESYSTEMS()                                                                      \
    if (const QString reason = quorvane::test::SmallFilesystem::unavailableReason(); !reason.isEmpty())                \
    GTEST_SKIP() << reason.toStdString()

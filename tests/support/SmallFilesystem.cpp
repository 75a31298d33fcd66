/*
 * Mounts a size-limited tmpfs on a folder so a test can use up its space, inside a private mount
 * namespace the process enters first. g_unavailable holds why mounting cannot be done. It starts
 * non-empty, and enterOwnMountNamespace clears it only on success. The constructor mounts only
 * when it is empty. fill writes numbered filler files until free space falls to the requested
 * level, makeRoom deletes them, and the destructor detaches the mount.
 */
#include "tests/support/SmallFilesystem.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace quorvane::test {

namespace {

// Non-empty by default, so no mount is tried unless enterOwnMountNamespace succeeded.
QString g_unavailable = QStringLiteral("the test program did not try to enter a mount namespace of its own");

QString fillerPath(const QString &folder, int n)
{
    return QDir(folder).filePath(QStringLiteral(".filler-%1").arg(n));
}

} // namespace

bool SmallFilesystem::enterOwnMountNamespace()
{
    // The errno text is kept as the reason that tests report when they skip.
    if (::unshare(CLONE_NEWNS) != 0) {
        g_unavailable = QStringLiteral("no mount namespace of its own: ") + qt_error_string(errno);
        return false;
    }
    // Without this, a mount made here would show everywhere the root's mounts are shared to.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        g_unavailable = QStringLiteral("the mounts could not be made private: ") + qt_error_string(errno);
        return false;
    }
    g_unavailable.clear();
    return true;
}

QString SmallFilesystem::unavailableReason()
{
    return g_unavailable;
}

SmallFilesystem::SmallFilesystem(const QString &folder, qint64 bytes)
    : m_folder(folder)
{
    // On any failure m_mounted stays false, which fill and the destructor both check.
    if (!g_unavailable.isEmpty() || !QDir().mkpath(folder))
        return;
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    m_mounted
        = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData())
        == 0;
}

SmallFilesystem::~SmallFilesystem()
{
    // MNT_DETACH unmounts even while files on it are still open.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
}

bool SmallFilesystem::fill(qint64 leaveFree)
{
    if (!m_mounted)
        return false;
    // Each call its own file, so that a test can fill, write a little, and fill again.
    const QString path = fillerPath(m_folder, m_filling++);
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray block(4096, 'f');
    bool ok = true;
    while (freeBytes() > leaveFree) {
        // With 10000 bytes free and leaveFree 1000, this writes 4096, 4096, then 808.
        const qint64 take = std::min<qint64>(block.size(), freeBytes() - leaveFree);
        if (::write(fd, block.constData(), std::size_t(take)) <= 0) {
            // A failed write counts as success only when the aim was zero free bytes and the disk
            // reported ENOSPC.
            ok = leaveFree == 0 && errno == ENOSPC;
            break;
        }
    }
    ::close(fd);
    // Free space is checked again because tmpfs may count space in whole blocks.
    return ok && freeBytes() <= leaveFree;
}

void SmallFilesystem::makeRoom()
{
    for (int n = 0; n < m_filling; ++n)
        QFile::remove(fillerPath(m_folder, n));
    m_filling = 0;
}

qint64 SmallFilesystem::freeBytes() const
{
    struct statvfs info {
    };
    // A failed statvfs reports 0 free, which also ends fill's loop.
    if (::statvfs(QFile::encodeName(m_folder).constData(), &info) != 0)
        return 0;
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

} // namespace quorvane::test

/*
 * Builds FileStamp values from stat or fstat and uses them to wait for a file to stop changing.
 * settle polls the path every 10 ms and restarts its quiet period whenever the stamp differs,
 * including when the file appears or vanishes. It returns once a present file has kept the same
 * stamp for the whole period.
 */
#include "platform/linux/FileStamp.h"

#include <QFile>

#include <thread>

#include <sys/stat.h>

namespace quorvane::platform {

namespace {

using namespace std::chrono_literals;

// How often a file being waited on is looked at.
constexpr auto pollInterval = 10ms;

// Joins the seconds and nanoseconds into one duration since the epoch.
std::chrono::nanoseconds sinceEpoch(const timespec &time)
{
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

} // namespace

std::optional<FileStamp> FileStamp::of(int descriptor)
{
    struct stat info {
    };
    if (::fstat(descriptor, &info) != 0)
        return std::nullopt;
    return FileStamp(info.st_dev, info.st_ino, info.st_size, sinceEpoch(info.st_mtim), sinceEpoch(info.st_ctim));
}

std::optional<FileStamp> FileStamp::of(const QString &path)
{
    struct stat info {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return FileStamp(info.st_dev, info.st_ino, info.st_size, sinceEpoch(info.st_mtim), sinceEpoch(info.st_ctim));
}

std::optional<FileStamp> FileStamp::settle(
    const QString &path, std::chrono::milliseconds quiet, std::chrono::steady_clock::time_point giveUpAt)
{
    std::optional<FileStamp> last = of(path);
    auto since = std::chrono::steady_clock::now();
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        // With quiet at 100 ms and a file last written at t, unchanged polls leave since alone, so
        // the stamp is returned at about t+100 ms. While the file is missing, this never returns.
        if (last && now - since >= quiet)
            return last;
        if (now >= giveUpAt)
            return std::nullopt;
        // The sleep never runs past the deadline, so the final check happens at giveUpAt.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pollInterval, giveUpAt - now));
        const std::optional<FileStamp> seen = of(path);
        if (seen != last) {
            last = seen;
            since = std::chrono::steady_clock::now();
        }
    }
}

bool FileStamp::changedWithin(std::chrono::milliseconds quiet) const
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // A modification time later than now also counts as changed within the period.
    return m_modified > now - quiet;
}

} // namespace quorvane::platform

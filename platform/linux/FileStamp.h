#pragma once

#include <QString>

#include <chrono>
#include <optional>

#include <sys/types.h>

namespace quorvane::platform {

/// What the system says of a file that changes whenever it is written, cut or replaced: which file
/// it is, its size, and when its contents and its entry last changed. Two equal stamps taken
/// apart mean the file was, as far as anyone can tell, left alone in between.
class FileStamp
{
public:
    /// The file open on `descriptor`; none when the system cannot say.
    [[nodiscard]] static std::optional<FileStamp> of(int descriptor);
    /// The file at `path` now; none when there is none.
    [[nodiscard]] static std::optional<FileStamp> of(const QString &path);

    /// Waits until the file at `path` is there and has been left alone for `quiet` (its stamp the
    /// same all that time, as seen every few milliseconds) and returns its stamp then; none when
    /// `giveUpAt` comes first. A file that is gone meanwhile is waited for as one being written: a
    /// program that replaces a file by removing it and writing a new one leaves no file for a while.
    [[nodiscard]] static std::optional<FileStamp> settle(
        const QString &path, std::chrono::milliseconds quiet, std::chrono::steady_clock::time_point giveUpAt);

    /// Whether the file's contents changed less than `quiet` before now by the system clock (or,
    /// the clock having been set back, after now): a writer may still be at work on it.
    [[nodiscard]] bool changedWithin(std::chrono::milliseconds quiet) const;

    /// The same file (not one put in its place) of the same size: what a file whose times alone
    /// changed (touched, or written over with the same bytes) still is.
    [[nodiscard]] bool sameFileAndSize(const FileStamp &other) const
    {
        return m_device == other.m_device && m_inode == other.m_inode && m_size == other.m_size;
    }

    bool operator==(const FileStamp &) const = default;

private:
    FileStamp(
        dev_t device, ino_t inode, off_t size, std::chrono::nanoseconds modified, std::chrono::nanoseconds changed)
        : m_device(device)
        , m_inode(inode)
        , m_size(size)
        , m_modified(modified)
        , m_changed(changed)
    { }

    dev_t m_device = 0;
    ino_t m_inode = 0;
    off_t m_size = 0;
    std::chrono::nanoseconds m_modified { 0 }; // since 1970, as the system clock counts
    std::chrono::nanoseconds m_changed { 0 };
};

} // namespace quorvane::platform

#pragma once

#include <QByteArrayView>

#include <cstddef>

namespace quorvane::platform {

/// A file's bytes mapped read-only into memory for as long as the object lives, which stay
/// readable whatever another program does to the file meanwhile.
///
/// Reading a mapped file is cheaper than reading it into fresh memory, but a plain mapping ends
/// the process (SIGBUS) when the file is cut shorter while it is read, and rewriting a file in
/// place (`cp`, a shell redirect, a sync tool) cuts it to nothing first. Here a page lost that way
/// reads as zeros instead, and `lostPages()` says that the bytes are no longer the file's. This
/// takes a process-wide handler of SIGBUS, put in front with each mapping, that passes every other
/// SIGBUS on (a signal sent by a process, a fault elsewhere) as if it were not there: to the
/// handlers it found, newest first, each with its own flags, or to the default, which ends the
/// process. A handler installed while a mapping is alive sees that mapping's lost pages first.
class MappedFile
{
public:
    /// Mappings alive at once that the handler watches; beyond, nothing is mapped.
    static constexpr std::size_t maxWatched = 16;

    /// Maps the first `size` bytes of the file open on `descriptor` (which may be closed
    /// afterwards). Nothing is mapped when `size` is 0 or the mapping fails: `isMapped()` is false.
    MappedFile(int descriptor, std::size_t size);
    ~MappedFile();
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    [[nodiscard]] bool isMapped() const { return m_data != nullptr; }
    [[nodiscard]] QByteArrayView bytes() const { return { m_data, qsizetype(m_size) }; }
    /// Some of the bytes read as zeros because the file was cut shorter while mapped.
    [[nodiscard]] bool lostPages() const;

private:
    const char *m_data = nullptr;
    std::size_t m_size = 0;
    int m_slot = -1;
};

} // namespace quorvane::platform

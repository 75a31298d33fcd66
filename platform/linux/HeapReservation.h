#pragma once

#include <QtGlobal>

namespace quorvane::platform {

/// Room made in the process heap, ahead of many allocations made one after the other and kept (a
/// long history decoded at start-up).
///
/// The heap grows by the amount at once, and the system is asked to back that stretch with huge
/// pages: touching its memory for the first time then costs one fault per 2 MB instead of one per
/// 4 KB page, which virtual machines charge tens of microseconds each for (some 100 MB of decoded
/// history: 25,000 faults, or about half a second). Below `minimumBytes` nothing is done.
///
/// Making room changes how the allocator treats large blocks for the rest of the process: it takes
/// blocks of up to 32 MB from the heap and keeps up to 64 MB of freed memory there, which is where
/// its own adjustment settles once the first large lists were freed, so that lists of a long
/// history reuse memory already touched instead of new pages for every copy.
class HeapReservation
{
public:
    static constexpr qint64 minimumBytes = 8 << 20;

    explicit HeapReservation(qint64 bytes);
    /// The room not used by then stays in the heap, for later allocations.
    ~HeapReservation();
    HeapReservation(const HeapReservation &) = delete;
    HeapReservation &operator=(const HeapReservation &) = delete;

    /// Whether the heap grew by the amount asked for.
    [[nodiscard]] bool isMade() const { return m_made; }

private:
    bool m_made = false;
};

} // namespace quorvane::platform

#include "platform/linux/HeapReservation.h"

#include <QByteArray>
#include <QFile>

#include <malloc.h>
#include <sys/mman.h>

#include <cstdlib>

namespace quorvane::platform {

namespace {

// The allocator's own bounds for its adjustment of the two thresholds on 64-bit systems.
constexpr int kHeapBlocksUpTo = 32 << 20;
constexpr int kKeptFreeUpTo = 64 << 20;
// Its default padding of each growth of the heap.
constexpr int kDefaultTopPad = 128 << 10;
// A block that the heap cannot hold yet: asking for it makes the heap grow (by it and the padding).
constexpr std::size_t kGrowth = 16 << 20;

// The address range of the heap (the program break's), from the process's map.
bool heapRange(quintptr &start, quintptr &end)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        if (!line.endsWith("[heap]"))
            continue;
        const QList<QByteArray> range = line.left(line.indexOf(' ')).split('-');
        bool ok = range.size() == 2;
        start = ok ? range[0].toULongLong(&ok, 16) : 0;
        end = ok ? range[1].toULongLong(&ok, 16) : 0;
        return ok && end > start;
    }
    return false;
}

} // namespace

HeapReservation::HeapReservation(qint64 bytes)
{
    if (bytes < minimumBytes)
        return;
    (void)mallopt(M_MMAP_THRESHOLD, kHeapBlocksUpTo);
    (void)mallopt(M_TRIM_THRESHOLD, kKeptFreeUpTo);
    // The next growth of the heap adds the whole amount; a block too large for the heap as it is
    // makes it grow now, before anything is written there.
    (void)mallopt(M_TOP_PAD, int(std::min<qint64>(bytes, 1 << 30)));
    void *growth = std::malloc(kGrowth);
    quintptr start = 0;
    quintptr end = 0;
    if (growth && heapRange(start, end) && end - start >= quintptr(bytes))
        m_made = madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE) == 0;
    std::free(growth);
}

HeapReservation::~HeapReservation()
{
    (void)mallopt(M_TOP_PAD, kDefaultTopPad);
}

} // namespace quorvane::platform

#include "platform/linux/HeapReservation.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>

#include <cstdlib>
#include <cstring>
#include <vector>

using quorvane::platform::HeapReservation;

// Under a sanitizer the allocator is the sanitizer's, not the C library's: there is no heap to grow.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUORVANE_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUORVANE_OWN_ALLOCATOR 1
#endif
#endif

namespace {

// The size of the heap (the program break's stretch) and of what huge pages back in the process.
struct Heap {
    qint64 bytes = 0;
    qint64 hugeBytes = 0;
};

Heap heapNow()
{
    Heap heap;
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (maps.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : maps.readAll().split('\n')) {
            if (!line.endsWith("[heap]"))
                continue;
            const QList<QByteArray> range = line.left(line.indexOf(' ')).split('-');
            heap.bytes = qint64(range[1].toULongLong(nullptr, 16) - range[0].toULongLong(nullptr, 16));
        }
    }
    QFile rollup(QStringLiteral("/proc/self/smaps_rollup"));
    if (rollup.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : rollup.readAll().split('\n')) {
            if (line.startsWith("AnonHugePages:"))
                heap.hugeBytes = line.mid(14).trimmed().split(' ').first().toLongLong() * 1024;
        }
    }
    return heap;
}

// The heap grows by the whole amount before anything is allocated in it, so that what follows is
// laid out in one stretch (in huge pages where the system has them); a small amount changes nothing.
TEST(HeapReservation, GrowsTheHeapAtOnceForALargeAmountOnly)
{
#if defined(QUORVANE_OWN_ALLOCATOR)
    GTEST_SKIP() << "a sanitizer's allocator";
#endif
    const Heap before = heapNow();
    {
        const HeapReservation small(HeapReservation::minimumBytes - 1);
        EXPECT_FALSE(small.isMade());
    }
    EXPECT_EQ(heapNow().bytes, before.bytes);

    constexpr qint64 amount = 64 << 20;
    std::vector<void *> blocks;
    {
        const HeapReservation room(amount);
        ASSERT_GE(heapNow().bytes - before.bytes, amount - (1 << 20)) << "less what the heap had free at its end";
        // Texts as a decoder makes them: many small blocks, written in full.
        for (qint64 made = 0; made < amount / 2; made += 1000) {
            blocks.push_back(std::malloc(1000));
            std::memset(blocks.back(), 1, 1000);
        }
        if (room.isMade()) {
            EXPECT_GT(heapNow().hugeBytes, before.hugeBytes) << "the blocks lie in huge pages";
        }
    }
    for (void *block : blocks)
        std::free(block);
}

} // namespace

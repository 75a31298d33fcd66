#include "platform/linux/HeapReservation.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <malloc.h>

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

// The size of the heap (the program break's stretch).
qint64 heapBytes()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        if (!line.endsWith("[heap]"))
            continue;
        const QList<QByteArray> range = line.left(line.indexOf(' ')).split('-');
        return qint64(range[1].toULongLong(nullptr, 16) - range[0].toULongLong(nullptr, 16));
    }
    return 0;
}

// How much of the heap huge pages back.
qint64 heapHugeBytes()
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return 0;
    bool inHeap = false;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        const qsizetype dash = line.indexOf('-');
        if (dash > 0 && dash < line.indexOf(' ')) // a mapping's first line: its range first
            inHeap = line.endsWith("[heap]");
        else if (inHeap && line.startsWith("AnonHugePages:"))
            return line.mid(14).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return 0;
}

// The heap grows by the whole amount before anything is allocated in it, so that what follows is
// laid out in one stretch (in huge pages where the system has them); a small amount changes nothing.
TEST(HeapReservation, GrowsTheHeapAtOnceForALargeAmountOnly)
{
#if defined(QUORVANE_OWN_ALLOCATOR)
    GTEST_SKIP() << "a sanitizer's allocator";
#endif
    const qint64 before = heapBytes();
    {
        const HeapReservation small(HeapReservation::minimumBytes - 1);
        EXPECT_FALSE(small.isMade());
    }
    EXPECT_EQ(heapBytes(), before);

    constexpr qint64 amount = 64 << 20;
    std::vector<void *> blocks;
    {
        const HeapReservation room(amount);
        // Free in the heap: grown now, or left by an earlier large list, which counts too.
        ASSERT_GE(qint64(mallinfo2().fordblks), amount - (1 << 20));
        // Texts as a decoder makes them: many small blocks, written in full.
        for (qint64 made = 0; made < amount / 2; made += 1000) {
            blocks.push_back(std::malloc(1000));
            std::memset(blocks.back(), 1, 1000);
        }
        // In huge pages made now, or by an earlier large list in the same stretch.
        if (room.isMade()) {
            EXPECT_GE(heapHugeBytes(), amount / 4) << "the blocks lie in huge pages";
        }
    }
    for (void *block : blocks)
        std::free(block);
}

} // namespace

/*
 * Checks MinimalZipBuilder piece by piece: CRC-32, the DOS time and date fields, the little-endian
 * writers, and then the exact byte layout of a one-entry stored archive. Larger archives go to two
 * outside readers, unzip -t and the Python reader in ZipReader.h. Both must accept them and give
 * back every name, method, CRC and content unchanged. The width limits are tested at their edges,
 * where makeArchive returns an empty optional instead of an archive.
 */
#include "Quorvane/diagnostics/MinimalZipBuilder.h"
#include "tests/Quorvane/diagnostics/ZipReader.h"

#include <gtest/gtest.h>

#include <QTimeZone>

using namespace quorvane;
using quorvane::test::readZipIndependently;
using quorvane::test::unzipTestExitCode;

namespace {

// Reads a 16-bit little-endian value at `at`. Each char goes through quint8 first, so a byte such
// as 0x8F is not sign-extended into the high bits.
quint16 le16(const QByteArray &bytes, qsizetype at)
{
    return quint16(quint8(bytes[at])) | quint16(quint8(bytes[at + 1])) << 8;
}

quint32 le32(const QByteArray &bytes, qsizetype at)
{
    // Two 16-bit halves with the low half first, which is how ZIP stores 32-bit fields.
    return quint32(le16(bytes, at)) | quint32(le16(bytes, at + 2)) << 16;
}

QDateTime local(int y, int mo, int d, int h, int mi, int s)
{
    // Builds a wall-clock time in the machine's own zone, the zone that dosTime and dosDate
    // describe.
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
}

} // namespace

TEST(MinimalZipBuilder, Crc32MatchesTheStandardCheckValues)
{
    // The CRC-32 of nothing is 0: the all-ones starting register is inverted back at the end.
    EXPECT_EQ(MinimalZipBuilder::crc32(QByteArray()), 0u);
    EXPECT_EQ(MinimalZipBuilder::crc32(QByteArrayView("123456789")), 0xCBF43926u);
    EXPECT_EQ(MinimalZipBuilder::crc32(QByteArrayView("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
}

TEST(MinimalZipBuilder, DosTimeAndDateFromLocalTime)
{
    struct Case {
        QDateTime at;
        QByteArray time;
        QByteArray date;
    } cases[] = {
        { local(2025, 3, 1, 10, 20, 31), QByteArray("\x8F\x52", 2), QByteArray("\x61\x5A", 2) },
        // Seconds are halved: 10:20:30 and 10:20:31 share a DOS time.
        { local(2025, 3, 1, 10, 20, 30), QByteArray("\x8F\x52", 2), QByteArray("\x61\x5A", 2) },
        { local(1980, 1, 1, 0, 0, 0), QByteArray("\x00\x00", 2), QByteArray("\x21\x00", 2) },
        // Before 1980 the year bits are 0: 1975-06-15 gives 6 * 32 + 15 = 207.
        { local(1975, 6, 15, 23, 59, 59), MinimalZipBuilder::u16(23 * 2048 + 59 * 32 + 29), QByteArray("\xCF\x00", 2) },
        // An unreadable moment counts as midnight on 1980-01-01.
        { QDateTime(), QByteArray("\x00\x00", 2), QByteArray("\x21\x00", 2) },
    };
    for (const auto &c : cases) {
        // The values are compared as hex so a failure prints readable bytes, and the moment is
        // printed to tell the cases apart.
        EXPECT_EQ(MinimalZipBuilder::dosTime(c.at).toHex(), c.time.toHex()) << c.at.toString().toStdString();
        EXPECT_EQ(MinimalZipBuilder::dosDate(c.at).toHex(), c.date.toHex()) << c.at.toString().toStdString();
    }

    // The fields describe the local wall clock, whatever zone the moment was given in.
    const QDateTime utc = local(2025, 3, 1, 10, 20, 31).toTimeZone(QTimeZone::utc());
    // The UTC value names the same instant, so reading it back in local time gives the 10:20:31
    // fields again.
    EXPECT_EQ(MinimalZipBuilder::dosTime(utc).toHex(), QByteArray("8f52"));
}

TEST(MinimalZipBuilder, LittleEndianWriters)
{
    EXPECT_EQ(MinimalZipBuilder::u32(0x04034B50u), QByteArray("PK\x03\x04", 4));
    EXPECT_EQ(MinimalZipBuilder::u16(0x1234), QByteArray("\x34\x12", 2));
}

TEST(MinimalZipBuilder, OneSmallEntryHasTheExactLayout)
{
    const QDateTime at = local(2025, 3, 1, 10, 20, 31);
    const auto archive
        = MinimalZipBuilder::makeArchive({ { QStringLiteral("diagnostic.json"), QByteArray("{}") } }, at);
    ASSERT_TRUE(archive.has_value());
    const QByteArray &zip = *archive;
    // The 30-byte local header, 15-byte name and 2 bytes of data make 47. The 46 + 15 = 61-byte
    // central record and the 22-byte end record bring the total to 130.
    ASSERT_EQ(zip.size(), 130);

    const quint32 crc = MinimalZipBuilder::crc32(QByteArrayView("{}"));
    // Local header.
    EXPECT_EQ(zip.left(4), QByteArray("PK\x03\x04", 4));
    // Version needed is 20, there are no flags, and method 0 means stored, so the sizes and CRC
    // are those of the plain data.
    EXPECT_EQ(le16(zip, 4), 20);
    EXPECT_EQ(le16(zip, 6), 0);
    EXPECT_EQ(le16(zip, 8), 0);
    // 10:20:31 packs as 10 * 2048 + 20 * 32 + 31 / 2 = 21135. The date 2025-03-01 packs as (2025 -
    // 1980) * 512 + 3 * 32 + 1 = 23137.
    EXPECT_EQ(le16(zip, 10), 21135);
    EXPECT_EQ(le16(zip, 12), 23137);
    EXPECT_EQ(le32(zip, 14), crc);
    // The compressed and uncompressed sizes are both 2 because the data is stored as it is.
    EXPECT_EQ(le32(zip, 18), 2u);
    EXPECT_EQ(le32(zip, 22), 2u);
    EXPECT_EQ(le16(zip, 26), 15);
    EXPECT_EQ(le16(zip, 28), 0);
    EXPECT_EQ(zip.mid(30, 15), QByteArray("diagnostic.json"));
    EXPECT_EQ(zip.mid(45, 2), QByteArray("{}"));
    // Central directory at 47.
    EXPECT_EQ(zip.mid(47, 4), QByteArray("PK\x01\x02", 4));
    // The central record repeats the header fields, shifted by its extra version-made-by field.
    // Offset +42 holds the local header's offset, which is 0 for the first entry.
    EXPECT_EQ(le16(zip, 47 + 4), 20);
    EXPECT_EQ(le16(zip, 47 + 6), 20);
    EXPECT_EQ(le16(zip, 47 + 12), 21135);
    EXPECT_EQ(le16(zip, 47 + 14), 23137);
    EXPECT_EQ(le32(zip, 47 + 16), crc);
    EXPECT_EQ(le32(zip, 47 + 42), 0u);
    EXPECT_EQ(zip.mid(47 + 46, 15), QByteArray("diagnostic.json"));
    // End record: 1 entry, a 61-byte directory at offset 47.
    const qsizetype end = 108;
    // 108 = 47 + 61, the point where the central directory ends.
    EXPECT_EQ(zip.mid(end, 4), QByteArray("PK\x05\x06", 4));
    // Entries on this disk and entries in total are both 1. Offset +20 is the comment length, kept
    // at 0.
    EXPECT_EQ(le16(zip, end + 8), 1);
    EXPECT_EQ(le16(zip, end + 10), 1);
    EXPECT_EQ(le32(zip, end + 12), 61u);
    EXPECT_EQ(le32(zip, end + 16), 47u);
    EXPECT_EQ(le16(zip, end + 20), 0);

    // Deterministic: the same input and moment give the same bytes.
    EXPECT_EQ(MinimalZipBuilder::makeArchive({ { QStringLiteral("diagnostic.json"), QByteArray("{}") } }, at), archive);
}

TEST(MinimalZipBuilder, IndependentReadersOpenEveryArchive)
{
    // The data is 70,000 bytes, more than 65,535. With the odd step of 131, the pattern passes
    // through every byte value in each run of 256.
    QByteArray binary(70'000, '\0');
    for (qsizetype i = 0; i < binary.size(); ++i)
        binary[i] = char((i * 131 + 7) % 256);
    const QList<MinimalZipBuilder::Entry> entries = {
        { QStringLiteral("diagnostic.json"), QByteArray(R"({"schema_version":1})") },
        { QStringLiteral("empty.txt"), QByteArray() },
        { QStringLiteral("folder/binary.bin"), binary },
        { QStringLiteral("r\u00e9sum\u00e9 \u65e5\u672c.txt"), QByteArray("non-ASCII name") },
    };
    const auto archive = MinimalZipBuilder::makeArchive(entries, local(2025, 3, 1, 10, 20, 31));
    ASSERT_TRUE(archive.has_value());

    // unzip -t exits with 0 only when every entry tests OK.
    EXPECT_EQ(unzipTestExitCode(*archive), 0);

    QString error;
    const auto listing = readZipIndependently(*archive, &error);
    ASSERT_TRUE(listing.has_value()) << error.toStdString();
    ASSERT_EQ(listing->size(), entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const auto &seen = listing->at(i);
        // rawName holds the stored name's bytes, so the accented and CJK name must come back as
        // its exact UTF-8 encoding.
        EXPECT_EQ(seen.rawName, entries[i].name.toUtf8());
        // Method 0 means stored. Together with the CRC and data checks, this shows every entry
        // round-trips untouched, the empty one included.
        EXPECT_EQ(seen.method, 0);
        EXPECT_EQ(seen.crc, MinimalZipBuilder::crc32(entries[i].data));
        EXPECT_EQ(seen.data, entries[i].data);
    }

    // An archive with no entries is just the end record, and still a valid archive.
    const auto empty = MinimalZipBuilder::makeArchive({}, local(2025, 3, 1, 10, 20, 31));
    ASSERT_TRUE(empty.has_value());
    // Only the 22-byte end record, counting zero entries.
    EXPECT_EQ(empty->size(), 22);
    const auto emptyListing = readZipIndependently(*empty, &error);
    ASSERT_TRUE(emptyListing.has_value()) << error.toStdString();
    EXPECT_TRUE(emptyListing->isEmpty());
}

TEST(MinimalZipBuilder, RefusesInputBeyondTheFieldWidths)
{
    const QDateTime at = local(2025, 3, 1, 10, 20, 31);
    // A 65,536-character ASCII name does not fit the 16-bit name-length field. 65,535 is the
    // largest that does.
    EXPECT_FALSE(MinimalZipBuilder::makeArchive({ { QString(65'536, QLatin1Char('n')), QByteArray("x") } }, at));
    EXPECT_TRUE(MinimalZipBuilder::makeArchive({ { QString(65'535, QLatin1Char('n')), QByteArray("x") } }, at));

    // 65,536 entries overflow the 16-bit entry counts of the end record.
    QList<MinimalZipBuilder::Entry> tooMany(65'536, MinimalZipBuilder::Entry { QStringLiteral("a"), {} });
    EXPECT_FALSE(MinimalZipBuilder::makeArchive(tooMany, at));
}

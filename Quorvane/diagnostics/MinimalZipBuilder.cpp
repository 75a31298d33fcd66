/*
 * Builds an uncompressed ZIP archive in memory in one pass: each entry's local header and data are
 * appended to the output while a CentralRecord keeps its name, header offset, CRC and size, and
 * those records are then written again as the central directory, followed by the end record that
 * points back at it. The little-endian writers u16 and u32 and the DOS time and date encoders feed
 * every header, and one timestamp computed up front stamps all entries. Each width check runs
 * before its value is narrowed, so input that would overflow a field yields no archive instead of
 * wrapped numbers.
 */
#include "Quorvane/diagnostics/MinimalZipBuilder.h"

#include <zlib.h>

#include <limits>

namespace quorvane::MinimalZipBuilder {

namespace {

constexpr quint16 versionNeeded = 20;
constexpr quint16 versionMadeBy = 20;
constexpr quint16 methodStored = 0;
constexpr qint64 maxU16 = std::numeric_limits<quint16>::max();
constexpr qint64 maxU32 = std::numeric_limits<quint32>::max();

// What the central directory needs for each entry, captured while its local header is written;
// offset is where that local header begins in the output.
struct CentralRecord {
    QByteArray name;
    quint32 offset;
    quint32 crc;
    quint32 size;
};

} // namespace

QByteArray u16(quint16 value)
{
    QByteArray out(2, '\0');
    out[0] = char(value & 0xFF);
    out[1] = char((value >> 8) & 0xFF);
    return out;
}

QByteArray u32(quint32 value)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char((value >> (8 * i)) & 0xFF);
    return out;
}

quint32 crc32(QByteArrayView data)
{
    // zlib computes the same reflected CRC-32 the format specifies; it feeds at most uInt bytes per call.
    uLong crc = ::crc32(0L, Z_NULL, 0);
    const auto *bytes = reinterpret_cast<const Bytef *>(data.data());
    qsizetype remaining = data.size();
    // Inputs longer than one uInt are fed in pieces, carrying the running CRC forward; an empty
    // view skips the loop and returns the initial value.
    while (remaining > 0) {
        const auto chunk = static_cast<uInt>(std::min<qsizetype>(remaining, std::numeric_limits<uInt>::max()));
        crc = ::crc32(crc, bytes, chunk);
        bytes += chunk;
        remaining -= chunk;
    }
    return static_cast<quint32>(crc);
}

QByteArray dosTime(const QDateTime &t)
{
    const QTime time = t.isValid() ? t.toLocalTime().time() : QTime();
    int hour = 0, minute = 0, second = 0;
    if (time.isValid()) {
        hour = time.hour();
        minute = time.minute();
        second = time.second();
    }
    // Seconds are kept in 2-second steps: 14:30:59 gives 14 * 2048 + 30 * 32 + 29 = 29661.
    return u16(static_cast<quint16>(hour * 2048 + minute * 32 + second / 2));
}

QByteArray dosDate(const QDateTime &t)
{
    const QDate date = t.isValid() ? t.toLocalTime().date() : QDate();
    int year = 1980, month = 1, day = 1;
    if (date.isValid()) {
        year = date.year();
        month = date.month();
        day = date.day();
    }
    // 2024-03-15 gives 44 * 512 + 3 * 32 + 15 = 22639; any year before 1980 puts 0 in the year
    // bits.
    return u16(static_cast<quint16>(std::max(0, year - 1980) * 512 + month * 32 + day));
}

std::optional<QByteArray> makeArchive(const QList<Entry> &entries, const QDateTime &modified)
{
    // The end record holds the entry count in 16 bits.
    if (entries.size() > maxU16)
        return std::nullopt;
    const QByteArray time = dosTime(modified);
    const QByteArray date = dosDate(modified);

    QByteArray out;
    QList<CentralRecord> records;
    records.reserve(entries.size());
    for (const Entry &entry : entries) {
        const QByteArray name = entry.name.toUtf8();
        // Checked before narrowing: out.size() becomes this entry's header offset, so it must fit
        // 32 bits just as the name and data lengths must.
        if (name.size() > maxU16 || entry.data.size() > maxU32 || out.size() > maxU32)
            return std::nullopt;
        const CentralRecord record { name, static_cast<quint32>(out.size()), crc32(entry.data),
            static_cast<quint32>(entry.data.size()) };
        // The local header is 30 fixed bytes followed by the name and the raw data, so an entry
        // "a.txt" with 5 data bytes takes 40 bytes and the next entry's offset is 40.
        out += QByteArrayView("PK\x03\x04", 4);
        out += u16(versionNeeded);
        out += u16(0); // flags: none, not even for UTF-8 names
        out += u16(methodStored);
        out += time;
        out += date;
        out += u32(record.crc);
        out += u32(record.size); // compressed size
        out += u32(record.size); // uncompressed size
        out += u16(static_cast<quint16>(name.size()));
        out += u16(0); // extra field length
        out += name;
        out += entry.data;
        records.append(record);
    }

    QByteArray central;
    // The central directory repeats each local header's fields, in entry order, and adds the
    // offset readers use to find that entry's header.
    for (const CentralRecord &record : records) {
        central += QByteArrayView("PK\x01\x02", 4);
        central += u16(versionMadeBy);
        central += u16(versionNeeded);
        central += u16(0); // flags
        central += u16(methodStored);
        central += time;
        central += date;
        central += u32(record.crc);
        central += u32(record.size);
        central += u32(record.size);
        central += u16(static_cast<quint16>(record.name.size()));
        central += u16(0); // extra field length
        central += u16(0); // file comment length
        central += u16(0); // disk number start
        central += u16(0); // internal attributes
        central += u32(0); // external attributes
        central += u32(record.offset);
        central += record.name;
    }

    // The directory starts right after the last entry's data; this offset and the directory's
    // length are only known now, so they are checked here.
    const qint64 centralOffset = out.size();
    if (centralOffset > maxU32 || central.size() > maxU32)
        return std::nullopt;
    out += central;
    out += QByteArrayView("PK\x05\x06", 4);
    out += u16(0); // this disk
    out += u16(0); // disk where the central directory starts
    // The entry count on this disk and the total count are equal because the archive is a single
    // disk.
    out += u16(static_cast<quint16>(records.size()));
    out += u16(static_cast<quint16>(records.size()));
    out += u32(static_cast<quint32>(central.size()));
    out += u32(static_cast<quint32>(centralOffset));
    out += u16(0); // comment length
    return out;
}

} // namespace quorvane::MinimalZipBuilder

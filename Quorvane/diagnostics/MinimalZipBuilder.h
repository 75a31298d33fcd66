#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace quorvane {

/// Writes ZIP archives of stored (uncompressed) entries: a local header and the data per entry,
/// then the central directory and the end record. No compression, extra fields, comments,
/// data descriptors or ZIP64 records; names are written as UTF-8 with the general-purpose flags
/// left at 0.
namespace MinimalZipBuilder {

struct Entry {
    QString name;
    QByteArray data;
};

/// The archive of `entries`, in order, every header stamped with `modified` (local time). The
/// same input gives the same bytes. Nothing when the input does not fit the format's field
/// widths (more than 65,535 entries, a name longer than 65,535 bytes, or sizes and offsets past
/// 4 GiB).
[[nodiscard]] std::optional<QByteArray> makeArchive(const QList<Entry> &entries, const QDateTime &modified);

/// CRC-32 as ZIP readers verify it (reflected polynomial 0xEDB88320); 0 for no bytes.
[[nodiscard]] quint32 crc32(QByteArrayView data);

/// MS-DOS time of `t` in the local time zone, 2 bytes little-endian: hour * 2048 + minute * 32
/// + second / 2. An invalid time counts as midnight.
[[nodiscard]] QByteArray dosTime(const QDateTime &t);

/// MS-DOS date of `t` in the local time zone, 2 bytes little-endian: max(0, year - 1980) * 512
/// + month * 32 + day. An invalid date counts as 1980-01-01.
[[nodiscard]] QByteArray dosDate(const QDateTime &t);

/// `value` as 2 bytes, little-endian.
[[nodiscard]] QByteArray u16(quint16 value);
/// `value` as 4 bytes, little-endian.
[[nodiscard]] QByteArray u32(quint32 value);

} // namespace MinimalZipBuilder

} // namespace quorvane

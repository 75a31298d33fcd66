#pragma once

#include "Quorvane/history/TranscriptHistory.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <functional>
#include <optional>

namespace quorvane {

/// Direct reading and writing of history.json, without building a JSON document in between.
/// `encode` writes exactly the bytes of the generic pretty-printer. `decodeCommonForm` reads the
/// form this app writes (and close variants) and gives up on anything else, so that the generic
/// decoder, the one that decides, sees every file it does not recognise: it never accepts a file
/// the generic decoder refuses, and what it reads equals what that decoder reads.
class TranscriptHistoryCodec
{
public:
    /// Nothing, with `ok` false, when an item has a duration JSON cannot hold or an invalid date.
    [[nodiscard]] static QByteArray encode(const TranscriptHistory::ItemList &items, bool *ok = nullptr);
    /// The bytes of `encode` in `bytes`, reusing its memory; false (and `bytes` unchanged) where
    /// `encode` fails.
    [[nodiscard]] static bool encodeInto(const TranscriptHistory::ItemList &items, QByteArray &bytes);
    /// Whether `encode` can write every item (a finite duration and a valid date each).
    [[nodiscard]] static bool canEncode(const TranscriptHistory::ItemList &items);
    /// Takes the next piece of the file; false stops the writing.
    using Sink = std::function<bool(QByteArrayView piece)>;
    /// The bytes of `encode`, handed to `sink` in pieces of about `pieceSize` bytes as they are
    /// written into `buffer`, whose memory is kept for the next call. False when `sink` stopped it
    /// or `canEncode` fails (then nothing is handed over).
    [[nodiscard]] static bool encodeTo(
        const TranscriptHistory::ItemList &items, QByteArray &buffer, qsizetype pieceSize, const Sink &sink);
    /// The items, or nothing when the file is not in a form this reader recognises.
    [[nodiscard]] static std::optional<QList<TranscriptHistory::Item>> decodeCommonForm(QByteArrayView data);

    /// A date of the stored form, "YYYY-MM-DDTHH:MM:SSZ" or with a "±HH:MM" zone, as milliseconds
    /// since 1970 UTC; nothing for anything else, including instants outside years 1 to 9999 UTC.
    [[nodiscard]] static std::optional<qint64> parseDate(QByteArrayView text);
};

} // namespace quorvane

/*
 * Loads a history JSON array with simdjson's DOM parser into TranscriptHistory items, reading the
 * same fields the app's loader reads. The caller passes in the parser, so the same parser can
 * serve several loads. Dates go through TranscriptHistoryCodec::parseDate, so the date rules match
 * the codec's.
 */
#pragma once

#include "Quorvane/history/TranscriptHistory.h"
#include "Quorvane/history/TranscriptHistoryCodec.h"

#include <QDateTime>
#include <QList>
#include <QUuid>

#include <simdjson.h>

#include <string_view>

namespace quorvane::bench {

/// The anchor of the history's load: simdjson's document parser reading `path` and building the
/// same items the app's loader builds. Empty when the file cannot be read or is not an array.
inline QList<TranscriptHistory::Item> loadWithSimdjson(simdjson::dom::parser &parser, const QString &path)
{
    // Decodes a simdjson string view as UTF-8 using its explicit length, so the text needs no
    // terminating NUL.
    const auto text = [](std::string_view view) { return QString::fromUtf8(view.data(), qsizetype(view.size())); };
    QList<TranscriptHistory::Item> items;
    simdjson::padded_string json;
    // get() returns a nonzero error code on failure, so a read error leaves the list empty.
    if (simdjson::padded_string::load(path.toStdString()).get(json))
        return items;
    simdjson::dom::array array;
    if (parser.parse(json).get_array().get(array))
        return items;
    items.reserve(qsizetype(array.size()));
    // The fields read here by plain conversion (id, text, createdAt, durationSeconds) must exist
    // with the right type. The optional ones below go through get() and are skipped when they are
    // absent.
    for (simdjson::dom::object object : array) {
        TranscriptHistory::Item item;
        item.id = QUuid::fromString(QLatin1StringView(std::string_view(object["id"])));
        item.text = text(std::string_view(object["text"]));
        const std::string_view created = object["createdAt"];
        // A date that parseDate rejects becomes 0, so that item's createdAt is the epoch, in UTC.
        item.createdAt = QDateTime::fromMSecsSinceEpoch(
            TranscriptHistoryCodec::parseDate(QByteArrayView(created.data(), qsizetype(created.size()))).value_or(0),
            Qt::UTC);
        item.durationSeconds = double(object["durationSeconds"]);
        std::string_view value;
        // A zero error code means the key exists and is a string. Otherwise remoteID keeps its
        // default value.
        if (!object["remoteID"].get(value))
            item.remoteID = text(value);
        if (!object["deviceLabel"].get(value))
            item.deviceLabel = text(value);
        // Starts false so the item is unchanged when the key is missing or is not a boolean.
        bool favorite = false;
        if (!object["favorite"].get(favorite))
            item.favorite = favorite;
        items.append(std::move(item));
    }
    return items;
}

} // namespace quorvane::bench

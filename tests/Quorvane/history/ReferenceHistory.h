/*
 * Reference coding and merging of history items, used to check the fast forms. encode turns each
 * item into an object through toJson and prints the whole array, and it refuses the list if any
 * item cannot be written. decode reads a whole document and passes each element through fromJson,
 * so one bad element rejects the entire list. merge feeds remote records one at a time to
 * mergeOne, so each record sees the list as changed by the records before it.
 */
#pragma once

// The straightforward forms of the history's file coding and merge rules, kept as the yardstick
// for the fast ones: a JSON document built and printed by the generic encoder, read with the
// document reader and a regular expression per id, and every fetched record merged by walking
// the whole list.

#include "Quorvane/history/TranscriptHistory.h"
#include "platform/IsoJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <optional>

namespace quorvane::test::reference {

using Item = TranscriptHistory::Item;

inline QJsonObject toJson(const Item &item)
{
    // The id is written in upper case without braces. remoteID and deviceLabel are left out when
    // absent instead of being written as null.
    QJsonObject object {
        { QStringLiteral("id"), item.id.toString(QUuid::WithoutBraces).toUpper() },
        { QStringLiteral("text"), item.text },
        { QStringLiteral("createdAt"), platform::IsoJson::formatDate(item.createdAt) },
        { QStringLiteral("durationSeconds"), item.durationSeconds },
        { QStringLiteral("favorite"), item.favorite },
    };
    if (item.remoteID)
        object.insert(QStringLiteral("remoteID"), *item.remoteID);
    if (item.deviceLabel)
        object.insert(QStringLiteral("deviceLabel"), *item.deviceLabel);
    return object;
}

inline QByteArray encode(const QList<Item> &items, bool *ok = nullptr)
{
    QJsonArray array;
    for (const Item &item : items) {
        // One item with a non-finite duration or an invalid date makes the whole call return an
        // empty array. ok is written only when a pointer is given.
        if (!std::isfinite(item.durationSeconds) || !item.createdAt.isValid()) {
            if (ok)
                *ok = false;
            return {};
        }
        array.append(toJson(item));
    }
    if (ok)
        *ok = true;
    return platform::IsoJson::encodePretty(array);
}

inline bool isUuidText(const QString &text)
{
    // The pattern is built once and matches only the bare 8-4-4-4-12 form, in either case, so an
    // id in braces is rejected.
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    return pattern.match(text).hasMatch();
}

inline bool readOptionalText(const QJsonObject &object, const QString &key, std::optional<QString> &out)
{
    const QJsonValue value = object.value(key);
    // A missing key and null both clear out and count as success. Any other value that is not a
    // string fails the item.
    if (value.isUndefined() || value.isNull()) {
        out.reset();
        return true;
    }
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

inline std::optional<Item> fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue text = object.value(QStringLiteral("text"));
    const QJsonValue createdAt = object.value(QStringLiteral("createdAt"));
    const QJsonValue duration = object.value(QStringLiteral("durationSeconds"));
    // durationSeconds must be a JSON number, so a numeric string is rejected.
    if (!id.isString() || !isUuidText(id.toString()) || !text.isString() || !createdAt.isString()
        || !duration.isDouble())
        return std::nullopt;
    const auto date = platform::IsoJson::parseDateWholeSeconds(createdAt.toString());
    if (!date)
        return std::nullopt;
    Item item;
    item.id = QUuid::fromString(id.toString());
    item.text = text.toString();
    item.createdAt = *date;
    item.durationSeconds = duration.toDouble();
    if (!readOptionalText(object, QStringLiteral("remoteID"), item.remoteID)
        || !readOptionalText(object, QStringLiteral("deviceLabel"), item.deviceLabel))
        return std::nullopt;
    const QJsonValue favorite = object.value(QStringLiteral("favorite"));
    // When favorite is absent or null, the Item's default is kept.
    if (favorite.isBool())
        item.favorite = favorite.toBool();
    else if (!favorite.isUndefined() && !favorite.isNull())
        return std::nullopt;
    return item;
}

inline std::optional<QList<Item>> decode(const QByteArray &data)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    // A parse error or a top level that is not an array yields nullopt.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    const QJsonArray array = document.array();
    QList<Item> items;
    items.reserve(array.size());
    for (const QJsonValue &value : array) {
        auto item = fromJson(value);
        if (!item)
            return std::nullopt;
        items.append(std::move(*item));
    }
    return items;
}

inline bool sameText(const QString &a, const QString &b)
{
    if (a == b)
        return true;
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

inline double secondsBetween(const QDateTime &a, const QDateTime &b)
{
    // Takes the absolute difference in milliseconds and divides it by 1000. For example, 12:00:00
    // and 12:00:04.5 gives 4.5.
    return std::fabs(static_cast<double>(a.toMSecsSinceEpoch() - b.toMSecsSinceEpoch()) / 1000.0);
}

// One record: update a known record's favourite, adopt a matching unsynced item, or insert it in
// date order with a stable sort.
inline bool mergeOne(QList<Item> &items, const Item &remote)
{
    // A record without a remoteID never changes the list.
    if (!remote.remoteID)
        return false;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items[i].remoteID != remote.remoteID)
            continue;
        // A known record whose favourite already matches counts as no change.
        if (items[i].favorite == remote.favorite)
            return false;
        items[i].favorite = remote.favorite;
        return true;
    }
    for (qsizetype i = 0; i < items.size(); ++i) {
        Item &item = items[i];
        // A local item is adopted only if it is unsynced and within both limits. For example, a
        // local item at 12:00:03 lasting 3.5 s against a remote one at 12:00:00 lasting 2.0 s is 3
        // s apart in time and 1.5 s apart in duration, so it is adopted if the texts are the same.
        if (item.remoteID || secondsBetween(item.createdAt, remote.createdAt) > 5.0
            || std::fabs(item.durationSeconds - remote.durationSeconds) > 2.0 || !sameText(item.text, remote.text))
            continue;
        item.remoteID = remote.remoteID;
        // A deviceLabel that is already set is kept.
        if (!item.deviceLabel)
            item.deviceLabel = remote.deviceLabel;
        item.favorite = remote.favorite;
        return true;
    }
    // The sort is stable and orders newest first, so the prepended record stays ahead of existing
    // items with the same createdAt.
    items.prepend(remote);
    std::stable_sort(
        items.begin(), items.end(), [](const Item &a, const Item &b) { return a.createdAt > b.createdAt; });
    return true;
}

inline bool merge(QList<Item> &items, const QList<Item> &remotes)
{
    bool changed = false;
    for (const Item &remote : remotes)
        changed = mergeOne(items, remote) || changed;
    return changed;
}

} // namespace quorvane::test::reference

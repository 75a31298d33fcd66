#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace trelvo {

/// The library-version policy a session reply may carry (camelCase keys, all optional).
struct LibVersionPolicy {
    std::optional<QString> minVersion;
    std::optional<QString> currentVersion;
    std::optional<QString> replacement;
    std::optional<QString> reason;
    std::optional<QDateTime> expires;

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static LibVersionPolicy fromJson(const QJsonObject &object);

    friend bool operator==(const LibVersionPolicy &, const LibVersionPolicy &) = default;
};

} // namespace trelvo

#pragma once

#include "TrelvoAccount/client/TrelvoAccount.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace trelvo {

/// The persisted session, stored as JSON under "trelvo_session" (camelCase outer keys; the
/// nested account keeps its own snake_case keys).
struct StoredSession {
    QString tas;
    std::optional<QString> refreshToken;
    QDateTime expiresAt;
    TrelvoAccount account;
    QString appSlug;
    QDateTime issuedAt;

    /// True from `expiresAt` on, with no margin.
    [[nodiscard]] bool isExpired(const QDateTime &now = QDateTime::currentDateTimeUtc()) const
    {
        return now >= expiresAt;
    }

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static StoredSession fromJson(const QJsonObject &object);

    friend bool operator==(const StoredSession &, const StoredSession &) = default;
};

} // namespace trelvo

#pragma once

#include "TrelvoAccount/client/LibVersionPolicy.h"
#include "TrelvoAccount/client/TrelvoAccountID.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace trelvo {

/// The identity service's session reply (code exchange and refresh). The session token and its
/// expiry come only from "tas" and "expires_at".
struct TasResponse {
    bool ok = false;
    QString tas;
    std::optional<QString> sessionToken;
    std::optional<QString> refreshToken;
    std::optional<qint64> expiresIn;
    QDateTime expiresAt;
    TrelvoAccountID trelvoAccountId;
    QString email;
    QString appSlug;
    std::optional<QString> platform;
    std::optional<QString> appDataToken;
    std::optional<QDateTime> appDataTokenExpiresAt;
    std::optional<LibVersionPolicy> libVersionPolicy;

    [[nodiscard]] QJsonObject toJson() const;
    /// Throws TrelvoDecodingError when one of "ok", "tas", "expires_at", "trelvo_account_id",
    /// "email" or "app_slug" is missing or any member has the wrong type.
    [[nodiscard]] static TasResponse fromJson(const QJsonObject &object);

    friend bool operator==(const TasResponse &, const TasResponse &) = default;
};

} // namespace trelvo

#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>

namespace trelvo {

/// One notice of the "Trelvo-Deprecation" reply header: the endpoint just called is being
/// retired, or the calling app's version is below a minimum.
struct TrelvoDeprecationNotice {
    enum class Kind { endpoint, client };

    Kind kind = Kind::endpoint;
    // endpoint notices
    std::optional<QUrl> replacement;
    std::optional<QDateTime> expires;
    // client notices
    QString minVersion;
    std::optional<QString> currentVersion;
    // both
    std::optional<QString> reason;

    [[nodiscard]] static TrelvoDeprecationNotice endpoint(
        std::optional<QUrl> replacement, std::optional<QDateTime> expires, std::optional<QString> reason)
    {
        TrelvoDeprecationNotice notice;
        notice.kind = Kind::endpoint;
        notice.replacement = std::move(replacement);
        notice.expires = std::move(expires);
        notice.reason = std::move(reason);
        return notice;
    }

    [[nodiscard]] static TrelvoDeprecationNotice client(
        QString minVersion, std::optional<QString> currentVersion, std::optional<QString> reason)
    {
        TrelvoDeprecationNotice notice;
        notice.kind = Kind::client;
        notice.minVersion = std::move(minVersion);
        notice.currentVersion = std::move(currentVersion);
        notice.reason = std::move(reason);
        return notice;
    }

    friend bool operator==(const TrelvoDeprecationNotice &, const TrelvoDeprecationNotice &) = default;
};

} // namespace trelvo

#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUrl>

#include <optional>

namespace quorvane::platform {

/// What a second start of the application hands to the running one: the "quorvane:" URLs it was
/// opened with, whether it was simply started again (reopen), and the desktop's activation token.
///
/// On the wire it is a few lines of UTF-8 text:
///     quorvane-instance/1
///     token <activation token>      (at most once)
///     url <encoded URL>             (any number up to maxUrls)
///     reopen                        (at most once)
///     end
/// The receiver refuses anything else whole: the sender is another local program.
struct InstanceRequest {
    QList<QUrl> urls;
    bool reopen = false;
    QString activationToken;

    static constexpr qsizetype maxMessageBytes = 64 * 1024;
    static constexpr qsizetype maxLineBytes = 8 * 1024;
    static constexpr qsizetype maxUrls = 16;
    static constexpr qsizetype maxTokenBytes = 1024;

    /// The only URL scheme passed between instances (compared without regard to case).
    [[nodiscard]] static bool isForwardableUrl(const QUrl &url);
    /// Whether `token` may travel: printable ASCII without spaces, within maxTokenBytes.
    [[nodiscard]] static bool isValidToken(const QString &token);

    /// The wire form; URLs or a token that may not travel are left out.
    [[nodiscard]] QByteArray encode() const;
    /// The request of a complete message (ending "end\n"), or nothing when it breaks any rule.
    [[nodiscard]] static std::optional<InstanceRequest> decode(const QByteArray &message);
    /// Whether `buffer` holds a whole message (its last line is "end").
    [[nodiscard]] static bool isComplete(const QByteArray &buffer);

    bool operator==(const InstanceRequest &) const = default;
};

} // namespace quorvane::platform

Q_DECLARE_METATYPE(quorvane::platform::InstanceRequest)

#pragma once

#include "platform/UpdaterBackend.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <variant>

namespace quorvane::platform {

/// The signed release list of the notify-only updater. The feed is a JSON envelope
///     {"feed": "<base64 of the release list>", "signature": "<base64 Ed25519 signature of those bytes>"}
/// and the release list, once its signature checks out against the build's public key, is
///     {"releases": [{"version": "1.4.0", "channel": "beta", "url": "https://…", "notes": "…"}]}
/// where "channel" is optional (absent or empty: the default channel) and "url" is the https
/// download page. Nothing in the list is looked at before the signature is verified.
class UpdateFeed
{
public:
    struct Release {
        QString version;
        QString channel;
        QUrl downloadPage;
        QString notes;
        bool operator==(const Release &) const = default;
    };

    /// Texts of the errors a feed can fail with (shown after "Update check failed: ").
    static inline const QString unreadableMessage = QStringLiteral("The update feed could not be read.");
    static inline const QString badSignatureMessage
        = QStringLiteral("The update feed is not signed with Quorvane's key, so it was ignored.");

    /// The 32-byte Ed25519 public key in `text` (base64, surrounding blanks ignored), or nothing.
    [[nodiscard]] static std::optional<QByteArray> decodePublicKey(const QString &text);
    /// Whether `signature` is a valid Ed25519 signature of `message` under the 32-byte `publicKey`.
    [[nodiscard]] static bool verify(
        const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature);

    /// The releases of a feed `body`, or the error text. Entries without a version or an https
    /// page are left out.
    [[nodiscard]] static std::variant<QList<Release>, QString> read(
        const QByteArray &body, const QByteArray &publicKey);

    /// Negative, zero or positive as `a` is older than, the same as or newer than `b`. Versions are
    /// dot-separated numbers ("1.10.2"; missing parts count as 0), optionally followed by "-" and a
    /// pre-release tag, which comes before the release itself ("2.0.0-beta.2" < "2.0.0").
    [[nodiscard]] static int compareVersions(const QString &a, const QString &b);
    /// The newest release newer than `currentVersion` on the default channel or one of `channels`.
    [[nodiscard]] static std::optional<Release> newestApplicable(
        const QList<Release> &releases, const QString &currentVersion, const QSet<QString> &channels);
};

} // namespace quorvane::platform

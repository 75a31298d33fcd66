#pragma once

#include "platform/UpdateFeed.h"
#include "platform/UpdaterBackend.h"

#include <QNetworkReply>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <memory>

class QNetworkAccessManager;

namespace quorvane::platform {

class UpdatePrompt;

/// A notify-only updater: it reads the signed release feed over https, believes it only once its
/// Ed25519 signature checks out against the build's public key, and offers a newer release's
/// download page through the prompt. It never downloads or runs anything itself.
class FeedUpdaterBackend final : public UpdaterBackend
{
    Q_OBJECT
public:
    static inline const QString domain = QStringLiteral("updater");
    static inline const QString insecureFeedMessage
        = QStringLiteral("The update feed address must start with https://, so no check was made.");
    static constexpr qsizetype maxFeedBytes = 1024 * 1024;

    struct Dependencies {
        QNetworkAccessManager *network = nullptr;
        UpdatePrompt *prompt = nullptr;
        QUrl feedUrl;
        QString currentVersion;
        std::chrono::milliseconds timeout = std::chrono::seconds(30);
    };

    /// A backend for `publicKey` (base64 of 32 bytes), or nothing when the key is not one: the
    /// updater then counts as not configured.
    [[nodiscard]] static std::unique_ptr<FeedUpdaterBackend> create(Dependencies deps, const QString &publicKey);

    ~FeedUpdaterBackend() override;

    [[nodiscard]] bool canCheck() const override { return !m_reply; }
    void checkInteractive() override { check(UpdateCheckKind::interactive); }
    void checkBackground() override { check(UpdateCheckKind::background); }
    [[nodiscard]] QString frameworkDomain() const override { return domain; }

private:
    FeedUpdaterBackend(Dependencies deps, QByteArray publicKey);

    void check(UpdateCheckKind kind);
    void finishFetch(UpdateCheckKind kind);
    void finish(UpdateCheckKind kind, const std::optional<UpdateError> &error);

    Dependencies m_deps;
    QByteArray m_publicKey;
    QPointer<QNetworkReply> m_reply;
    bool m_tooLarge = false;
};

} // namespace quorvane::platform

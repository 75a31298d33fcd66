#pragma once

#include "platform/CancellationToken.h"
#include "platform/UpdateFeed.h"
#include "platform/UpdaterBackend.h"

#include <QCoro/QCoroTask>
#include <QUrl>

#include <chrono>
#include <memory>

namespace quorvane::platform {

class HttpTransport;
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
    static inline const QString tooLargeMessage = QStringLiteral("The update feed is too large.");
    static constexpr qint64 maxFeedBytes = 1024 * 1024;

    struct Dependencies {
        HttpTransport *network = nullptr;
        UpdatePrompt *prompt = nullptr;
        QUrl feedUrl;
        QString currentVersion;
        std::chrono::milliseconds timeout = std::chrono::seconds(30);
    };

    /// A backend for `publicKey` (base64 of 32 bytes), or nothing when the key is not one: the
    /// updater then counts as not configured.
    [[nodiscard]] static std::unique_ptr<FeedUpdaterBackend> create(Dependencies deps, const QString &publicKey);

    ~FeedUpdaterBackend() override;

    [[nodiscard]] bool canCheck() const override { return !m_checking; }
    void checkInteractive() override { check(UpdateCheckKind::interactive); }
    void checkBackground() override { check(UpdateCheckKind::background); }
    [[nodiscard]] QString frameworkDomain() const override { return domain; }

private:
    FeedUpdaterBackend(Dependencies deps, QByteArray publicKey);

    void check(UpdateCheckKind kind);
    QCoro::Task<> fetch(UpdateCheckKind kind);
    void evaluate(UpdateCheckKind kind, const QByteArray &body);
    void finish(UpdateCheckKind kind, const std::optional<UpdateError> &error);

    Dependencies m_deps;
    QByteArray m_publicKey;
    bool m_checking = false;
    CancellationToken m_cancel;
};

} // namespace quorvane::platform

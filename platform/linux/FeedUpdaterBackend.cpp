#include "platform/linux/FeedUpdaterBackend.h"

#include "platform/UpdatePrompt.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace quorvane::platform {

namespace {

const QString networkDomain = QStringLiteral("network");
const QString feedDomain = QStringLiteral("feed");
const QString tooLargeMessage = QStringLiteral("The update feed is too large.");

} // namespace

std::unique_ptr<FeedUpdaterBackend> FeedUpdaterBackend::create(Dependencies deps, const QString &publicKey)
{
    auto key = UpdateFeed::decodePublicKey(publicKey);
    if (!key)
        return nullptr;
    return std::unique_ptr<FeedUpdaterBackend>(new FeedUpdaterBackend(std::move(deps), std::move(*key)));
}

FeedUpdaterBackend::FeedUpdaterBackend(Dependencies deps, QByteArray publicKey)
    : m_deps(std::move(deps))
    , m_publicKey(std::move(publicKey))
{ }

FeedUpdaterBackend::~FeedUpdaterBackend()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

void FeedUpdaterBackend::check(UpdateCheckKind kind)
{
    if (m_reply)
        return;
    // Release metadata is believed only when it came over TLS and carries the maker's signature.
    if (m_deps.feedUrl.scheme() != QLatin1String("https") || m_deps.feedUrl.host().isEmpty()) {
        finish(kind, UpdateError { feedDomain, insecureFeedMessage });
        return;
    }
    QNetworkRequest request(m_deps.feedUrl);
    request.setTransferTimeout(int(m_deps.timeout.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setRawHeader("Accept", "application/json");
    m_reply = m_deps.network->get(request);
    Q_EMIT canCheckChanged(false);
    m_tooLarge = false;
    connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
        if (received > maxFeedBytes && m_reply) {
            m_tooLarge = true;
            m_reply->abort();
        }
    });
    connect(m_reply, &QNetworkReply::finished, this, [this, kind]() { finishFetch(kind); });
}

void FeedUpdaterBackend::finishFetch(UpdateCheckKind kind)
{
    QNetworkReply *reply = m_reply;
    m_reply.clear();
    reply->deleteLater();
    Q_EMIT canCheckChanged(true);

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (m_tooLarge) {
        finish(kind, UpdateError { feedDomain, tooLargeMessage });
        return;
    }
    if (reply->error() != QNetworkReply::NoError && status == 0) {
        finish(kind, UpdateError { networkDomain, reply->errorString() });
        return;
    }
    if (status < 200 || status > 299) {
        finish(kind,
            UpdateError { networkDomain, QStringLiteral("The update server answered with HTTP %1.").arg(status) });
        return;
    }
    if (reply->url().scheme() != QLatin1String("https")) {
        finish(kind, UpdateError { feedDomain, insecureFeedMessage });
        return;
    }
    const QByteArray body = reply->read(maxFeedBytes + 1);
    if (body.size() > maxFeedBytes) {
        finish(kind, UpdateError { feedDomain, tooLargeMessage });
        return;
    }

    const auto releases = UpdateFeed::read(body, m_publicKey);
    if (const auto *message = std::get_if<QString>(&releases)) {
        finish(kind, UpdateError { feedDomain, *message });
        return;
    }
    const QSet<QString> channels = delegate() ? delegate()->allowedChannels() : QSet<QString> {};
    const auto newest = UpdateFeed::newestApplicable(std::get<0>(releases), m_deps.currentVersion, channels);
    if (newest) {
        const UpdateItem item { newest->version, newest->downloadPage, newest->notes, newest->channel };
        if (delegate())
            delegate()->didFindValidUpdate(item);
        if (m_deps.prompt)
            m_deps.prompt->offerUpdate(item, m_deps.currentVersion);
    } else if (kind == UpdateCheckKind::interactive && m_deps.prompt) {
        m_deps.prompt->showUpToDate(m_deps.currentVersion);
    }
    // Nothing new is a clean end of the cycle, not an error: it clears an earlier failure's message.
    finish(kind, std::nullopt);
}

void FeedUpdaterBackend::finish(UpdateCheckKind kind, const std::optional<UpdateError> &error)
{
    if (error && kind == UpdateCheckKind::interactive && m_deps.prompt)
        m_deps.prompt->showCheckFailed(error->description);
    if (delegate())
        delegate()->didFinishUpdateCycle(kind, error);
}

} // namespace quorvane::platform

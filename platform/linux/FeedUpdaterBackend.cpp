/*
 * Runs one update check at a time. check refuses a non-https feed address at once; otherwise it
 * marks the backend busy and starts fetch, which sends a size-capped request through the transport
 * with the cancellation token. When the reply arrives, the busy state is cleared. HTTP failures
 * and a non-https final address become errors, and a good body goes to evaluate, which reads the
 * feed with the public key and offers the newest applicable release. Every completed check ends in
 * finish.
 */
#include "platform/linux/FeedUpdaterBackend.h"

#include "platform/HttpTransport.h"
#include "platform/HttpTransportError.h"
#include "platform/UpdatePrompt.h"

#include <QPointer>

namespace quorvane::platform {

namespace {

const QString networkDomain = QStringLiteral("network");
const QString feedDomain = QStringLiteral("feed");

// A host is required as well, so an https URL with an empty host is refused.
bool isHttps(const QUrl &url)
{
    return url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

} // namespace

std::unique_ptr<FeedUpdaterBackend> FeedUpdaterBackend::create(Dependencies deps, const QString &publicKey)
{
    auto key = UpdateFeed::decodePublicKey(publicKey);
    // A key that does not decode gives no backend at all.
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
    // Any send still in flight is cancelled through the token it was given.
    m_cancel.cancel();
}

void FeedUpdaterBackend::check(UpdateCheckKind kind)
{
    // A call made while a check is running is dropped without finish, so neither the delegate nor
    // the prompt hears of it.
    if (m_checking)
        return;
    // Release metadata is believed only when it came over TLS and carries the maker's signature.
    if (!isHttps(m_deps.feedUrl)) {
        // An insecure address is reported without the busy state ever being set.
        finish(kind, UpdateError { feedDomain, insecureFeedMessage });
        return;
    }
    m_checking = true;
    Q_EMIT canCheckChanged(false);
    (void)fetch(kind);
}

QCoro::Task<> FeedUpdaterBackend::fetch(UpdateCheckKind kind)
{
    // The backend may be destroyed during the await; the pointer is checked before any member is
    // touched.
    QPointer<FeedUpdaterBackend> self(this);
    HttpRequest request;
    request.url = m_deps.feedUrl;
    request.headers = { { QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json") } };
    request.timeout = m_deps.timeout;
    request.maxReplyBytes = maxFeedBytes;

    std::optional<HttpReply> reply;
    std::optional<UpdateError> failure;
    try {
        reply = co_await m_deps.network->send(request, m_cancel);
    } catch (const HttpTransportError &error) {
        // Only a reply over maxFeedBytes counts as a feed error; every other transport failure is
        // a network error carrying the transport's message.
        failure = error.kind() == HttpTransportError::Kind::replyTooLarge
            ? UpdateError { feedDomain, tooLargeMessage }
            : UpdateError { networkDomain, error.message() };
    }
    if (!self)
        co_return;
    // The busy state is cleared before evaluate and finish run, so the delegate already sees
    // canCheck true.
    m_checking = false;
    Q_EMIT canCheckChanged(true);

    // reply is dereferenced only when there is no failure, that is, when send returned a value.
    if (!failure && !reply->response.isSuccess()) {
        failure = UpdateError { networkDomain,
            QStringLiteral("The update server answered with HTTP %1.").arg(reply->response.statusCode) };
    }
    // An invalid response URL is let through; a valid one that is not https is treated like an
    // insecure feed address.
    if (!failure && reply->response.url.isValid() && !isHttps(reply->response.url))
        failure = UpdateError { feedDomain, insecureFeedMessage };
    if (failure) {
        finish(kind, failure);
        co_return;
    }
    evaluate(kind, reply->data);
}

void FeedUpdaterBackend::evaluate(UpdateCheckKind kind, const QByteArray &body)
{
    const auto releases = UpdateFeed::read(body, m_publicKey);
    // A QString in the result is the reason the feed was rejected, and it becomes a feed error.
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
    // Only interactive failures reach the prompt; background failures go to the delegate alone.
    if (error && kind == UpdateCheckKind::interactive && m_deps.prompt)
        m_deps.prompt->showCheckFailed(error->description);
    if (delegate())
        delegate()->didFinishUpdateCycle(kind, error);
}

} // namespace quorvane::platform

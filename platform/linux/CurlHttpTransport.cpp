#include "platform/linux/CurlHttpTransport.h"

#include "platform/ServiceEndpoints.h"
#include "platform/linux/UserInformation.h"

#include <curl/curl.h>

#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <coroutine>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace quorvane::platform {

static_assert(std::is_same_v<curl_socket_t, int>, "socket descriptors are plain ints here");

using Kind = HttpTransportError::Kind;

struct CurlHttpTransport::Transfer {
    CURL *easy = nullptr;
    curl_slist *headers = nullptr;
    // Holds the body the library reads from while the exchange runs.
    HttpRequest request;
    CancellationToken token;
    CancellationToken::CallbackId cancelCallback = 0;
    QTimer *idleTimer = nullptr;
    QElapsedTimer sinceProgress;
    curl_off_t uploaded = 0;
    curl_off_t downloaded = 0;
    long requestBytes = 0;
    char errorText[CURL_ERROR_SIZE] = {};

    int headStatus = 0; // status of the head being read (a 100 Continue comes before the real one)
    HttpResponse response;
    QByteArray data;
    bool tooLarge = false;

    bool done = false;
    std::optional<HttpTransportError> error;
    std::coroutine_handle<> waiter;
};

struct CurlHttpTransport::Private {
    struct Watch {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
    };

    CURLM *multi = nullptr;
    QByteArray certificateAuthorities;
    curl_slist *hostAddresses = nullptr;
    QTimer curlTimer;
    std::unordered_map<int, Watch> watches;
    std::unordered_map<CURL *, std::shared_ptr<Transfer>> transfers;
    bool closing = false;
};

namespace {

void initialiseLibraryOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpTransportError failure(Kind kind, QNetworkReply::NetworkError code, const QString &message)
{
    return HttpTransportError(kind, code, message);
}

/// The one mapping of the library's failures onto the layer's classification.
HttpTransportError classify(CURLcode result, long osErrno, const QString &message)
{
    switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return failure(Kind::cannotConnect, QNetworkReply::HostNotFoundError, message);
    case CURLE_COULDNT_RESOLVE_PROXY:
        return failure(Kind::cannotConnect, QNetworkReply::ProxyNotFoundError, message);
    case CURLE_PROXY:
        return failure(Kind::cannotConnect, QNetworkReply::ProxyConnectionRefusedError, message);
    case CURLE_COULDNT_CONNECT:
        return failure(Kind::cannotConnect,
            osErrno == ECONNREFUSED ? QNetworkReply::ConnectionRefusedError
                                    : QNetworkReply::TemporaryNetworkFailureError,
            message);
    case CURLE_OPERATION_TIMEDOUT:
        return failure(Kind::timedOut, QNetworkReply::TimeoutError, message);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
        return failure(Kind::secureConnectionFailed, QNetworkReply::SslHandshakeFailedError, message);
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        return failure(Kind::connectionLost, QNetworkReply::RemoteHostClosedError, message);
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
        return failure(Kind::connectionLost, QNetworkReply::ProtocolFailure, message);
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return failure(Kind::invalidRequest, QNetworkReply::ProtocolUnknownError, message);
    default:
        return failure(Kind::other, QNetworkReply::UnknownNetworkError, message);
    }
}

/// A proxy that answered CONNECT with anything but success: no tunnel, no connection.
HttpTransportError refusedTunnel(long proxyStatus)
{
    return failure(Kind::cannotConnect,
        proxyStatus == 407 ? QNetworkReply::ProxyAuthenticationRequiredError
                           : QNetworkReply::ProxyConnectionRefusedError,
        QStringLiteral("the proxy refused the connection (HTTP %1 to CONNECT)").arg(proxyStatus));
}

HttpTransportError shutDown()
{
    return failure(Kind::cancelled, QNetworkReply::OperationCanceledError, QStringLiteral("the HTTP layer shut down"));
}

/// Suspends until the transfer is settled.
struct Completion {
    std::shared_ptr<CurlHttpTransport::Transfer> transfer;
    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> handle) noexcept;
    void await_resume() const noexcept { }
};

} // namespace

// Defined here, where Transfer is complete.
bool Completion::await_ready() const noexcept
{
    return transfer->done;
}

void Completion::await_suspend(std::coroutine_handle<> handle) noexcept
{
    transfer->waiter = handle;
}

namespace {

size_t onHeader(char *buffer, size_t size, size_t count, void *userdata)
{
    auto *transfer = static_cast<CurlHttpTransport::Transfer *>(userdata);
    const size_t length = size * count;
    transfer->sinceProgress.restart();
    const QByteArray line = QByteArray(buffer, qsizetype(length)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new head: after an interim 1xx reply only the final one counts.
        const QList<QByteArray> parts = line.split(' ');
        transfer->response.headers.clear();
        transfer->response.httpVersion = QString::fromLatin1(parts.value(0));
        transfer->headStatus = parts.value(1).toInt();
        return length;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return length;
    const QByteArray name = line.left(colon).trimmed();
    const QByteArray value = line.mid(colon + 1).trimmed();
    transfer->response.headers.append({ name, value });
    if (transfer->headStatus >= 200 && name.compare("Content-Length", Qt::CaseInsensitive) == 0
        && transfer->request.method != "HEAD") {
        const qint64 announced = value.toLongLong();
        if (announced > transfer->request.maxReplyBytes) {
            transfer->tooLarge = true;
            return 0; // ends the exchange before the body arrives
        }
        transfer->data.reserve(qsizetype(announced));
    }
    return length;
}

size_t onBody(char *buffer, size_t size, size_t count, void *userdata)
{
    auto *transfer = static_cast<CurlHttpTransport::Transfer *>(userdata);
    const size_t length = size * count;
    transfer->sinceProgress.restart();
    if (transfer->data.size() + qint64(length) > transfer->request.maxReplyBytes) {
        transfer->tooLarge = true;
        return 0;
    }
    transfer->data.append(buffer, qsizetype(length));
    return length;
}

/// Whether the exchange moved since the last look: request bytes written (the head counts too),
/// body bytes sent or received.
bool noteProgress(CurlHttpTransport::Transfer &transfer, curl_off_t downloaded, curl_off_t uploaded)
{
    long requestBytes = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_REQUEST_SIZE, &requestBytes);
    if (downloaded == transfer.downloaded && uploaded == transfer.uploaded && requestBytes == transfer.requestBytes)
        return false;
    transfer.downloaded = downloaded;
    transfer.uploaded = uploaded;
    transfer.requestBytes = requestBytes;
    transfer.sinceProgress.restart();
    return true;
}

int onProgress(void *userdata, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded)
{
    (void)noteProgress(*static_cast<CurlHttpTransport::Transfer *>(userdata), downloaded, uploaded);
    return 0;
}

} // namespace

CurlHttpTransport::CurlHttpTransport(QObject *parent)
    : HttpTransport(parent)
    , d(std::make_unique<Private>())
{
    initialiseLibraryOnce();
    d->multi = curl_multi_init();
    curl_multi_setopt(
        d->multi, CURLMOPT_SOCKETFUNCTION, +[](CURL *, curl_socket_t socket, int what, void *self, void *) {
            static_cast<CurlHttpTransport *>(self)->watchSocket(socket, what);
            return 0;
        });
    curl_multi_setopt(d->multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(
        d->multi, CURLMOPT_TIMERFUNCTION, +[](CURLM *, long timeoutMs, void *self) {
            // Only arms the timer: the library must not be driven from inside its own callback.
            QTimer &timer = static_cast<CurlHttpTransport *>(self)->d->curlTimer;
            if (timeoutMs < 0)
                timer.stop();
            else
                timer.start(int(timeoutMs));
            return 0;
        });
    curl_multi_setopt(d->multi, CURLMOPT_TIMERDATA, this);
    d->curlTimer.setSingleShot(true);
    connect(&d->curlTimer, &QTimer::timeout, this, [this] { drive(CURL_SOCKET_TIMEOUT, 0); });
}

CurlHttpTransport::~CurlHttpTransport()
{
    d->closing = true;
    d->curlTimer.stop();
    std::vector<std::shared_ptr<Transfer>> running;
    for (const auto &[easy, transfer] : d->transfers)
        running.push_back(transfer);
    for (const auto &transfer : running) {
        transfer->error = shutDown();
        release(*transfer);
        settle(transfer);
    }
    curl_multi_cleanup(d->multi);
    curl_slist_free_all(d->hostAddresses);
    for (auto &[socket, watch] : d->watches) {
        delete watch.read;
        delete watch.write;
    }
}

QCoro::Task<HttpReply> CurlHttpTransport::exchange(HttpRequest request, CancellationToken token)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (d->closing)
        throw shutDown();
    auto transfer = std::make_shared<Transfer>();
    transfer->request = std::move(request);
    transfer->token = std::move(token);
    start(transfer);

    // Only the transfer is touched after the wait: the transport may be gone by then.
    // A named awaiter: this compiler releases a temporary one's shared_ptr twice.
    Completion completion { transfer };
    co_await completion;
    if (transfer->error)
        throw *transfer->error;
    co_return HttpReply { std::move(transfer->data), std::move(transfer->response) };
}

void CurlHttpTransport::setCertificateAuthorities(const QString &path)
{
    d->certificateAuthorities = QFile::encodeName(path);
}

void CurlHttpTransport::resolveHost(const QString &host, int port, const QString &address)
{
    const QByteArray entry = QStringLiteral("%1:%2:%3").arg(host).arg(port).arg(address).toUtf8();
    d->hostAddresses = curl_slist_append(d->hostAddresses, entry.constData());
}

void CurlHttpTransport::start(const std::shared_ptr<Transfer> &transfer)
{
    const HttpRequest &request = transfer->request;
    CURL *easy = curl_easy_init();
    if (!easy)
        throw failure(Kind::other, QNetworkReply::UnknownNetworkError, QStringLiteral("cannot start an exchange"));
    transfer->easy = easy;

    curl_easy_setopt(easy, CURLOPT_URL, request.url.toEncoded().constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    if (!d->certificateAuthorities.isEmpty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, d->certificateAuthorities.constData());
    // The address is sent exactly as written; the clients have escaped what needs escaping.
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // A name lookup still running when the exchange is cancelled or times out finishes on its own
    // thread instead of holding up the event loop until it does.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    // One connection per exchange, never reused: see the class comment.
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    // Redirects are the layer's to follow or refuse, never the library's.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Proxies come from the environment as for every other program that uses this library
    // ("https_proxy", "http_proxy", "all_proxy", "no_proxy"); https goes through a CONNECT tunnel,
    // so a proxy never sees what the exchange carries. A loopback service is always reached
    // directly: it is on this machine, and a proxy elsewhere could not reach it.
    if (isLoopback(request.url))
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
    if (d->hostAddresses)
        curl_easy_setopt(easy, CURLOPT_RESOLVE, d->hostAddresses);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorText);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, transfer.get());

    const QByteArray &method = request.method;
    const bool sendsBody = !request.body.isEmpty() || method == "POST" || method == "PUT" || method == "PATCH";
    if (method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        if (method != "POST")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.constData());
        if (sendsBody) {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.constData());
        }
    }

    for (const auto &[name, value] : request.headers) {
        if (value.isNull())
            continue; // a header without a value is left out
        // "Name:" would remove a header; "Name;" sends it empty.
        const QByteArray line = value.isEmpty() ? name + ';' : name + ": " + value;
        transfer->headers = curl_slist_append(transfer->headers, line.constData());
    }
    // No "Expect: 100-continue" pause before large bodies, and no made-up content type.
    transfer->headers = curl_slist_append(transfer->headers, "Expect:");
    if (sendsBody && !request.hasHeader("Content-Type"))
        transfer->headers = curl_slist_append(transfer->headers, "Content-Type:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);

    if (request.timeout.count() > 0) {
        transfer->idleTimer = new QTimer(this);
        transfer->idleTimer->setSingleShot(true);
        std::weak_ptr<Transfer> weak = transfer;
        connect(transfer->idleTimer, &QTimer::timeout, this, [this, weak] {
            if (auto running = weak.lock())
                checkIdle(running);
        });
        transfer->idleTimer->start(request.timeout);
    }
    transfer->sinceProgress.start();

    d->transfers.emplace(easy, transfer);
    if (const CURLMcode added = curl_multi_add_handle(d->multi, easy); added != CURLM_OK) {
        release(*transfer);
        throw failure(Kind::other, QNetworkReply::UnknownNetworkError, QString::fromLatin1(curl_multi_strerror(added)));
    }

    // A cancel may come from any thread: the abort runs on this one.
    std::weak_ptr<Transfer> weak = transfer;
    transfer->cancelCallback = transfer->token.onCancel([this, weak] {
        QMetaObject::invokeMethod(
            this,
            [this, weak] {
                if (auto running = weak.lock(); running && !running->done)
                    abort(running,
                        failure(Kind::cancelled, QNetworkReply::OperationCanceledError,
                            QStringLiteral("the request was cancelled")));
            },
            Qt::QueuedConnection);
    });
}

void CurlHttpTransport::watchSocket(int socket, int what)
{
    if (what == CURL_POLL_REMOVE) {
        const auto it = d->watches.find(socket);
        if (it == d->watches.end())
            return;
        // Possibly inside the notifier's own signal: disable now, delete later.
        for (QSocketNotifier *notifier : { it->second.read, it->second.write }) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
        d->watches.erase(it);
        return;
    }
    Private::Watch &watch = d->watches[socket];
    if (!watch.read) {
        watch.read = new QSocketNotifier(socket, QSocketNotifier::Read, this);
        watch.write = new QSocketNotifier(socket, QSocketNotifier::Write, this);
        connect(watch.read, &QSocketNotifier::activated, this, [this, socket] { drive(socket, CURL_CSELECT_IN); });
        connect(watch.write, &QSocketNotifier::activated, this, [this, socket] { drive(socket, CURL_CSELECT_OUT); });
    }
    watch.read->setEnabled(what == CURL_POLL_IN || what == CURL_POLL_INOUT);
    watch.write->setEnabled(what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
}

void CurlHttpTransport::drive(int socket, int action)
{
    int running = 0;
    curl_multi_socket_action(d->multi, socket, action, &running);
    collectFinished();
}

void CurlHttpTransport::collectFinished()
{
    std::vector<std::shared_ptr<Transfer>> finished;
    int queued = 0;
    while (CURLMsg *message = curl_multi_info_read(d->multi, &queued)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        const auto it = d->transfers.find(message->easy_handle);
        if (it == d->transfers.end())
            continue;
        Transfer &transfer = *it->second;
        const CURLcode result = message->data.result;
        if (result == CURLE_OK) {
            long status = 0;
            curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
            transfer.response.statusCode = int(status);
            if (status < 100)
                transfer.error = failure(
                    Kind::connectionLost, QNetworkReply::ProtocolFailure, QStringLiteral("the reply has no status"));
        } else if (transfer.tooLarge) {
            transfer.error = failure(Kind::replyTooLarge, QNetworkReply::UnknownContentError,
                QStringLiteral("the reply is larger than %1 bytes").arg(transfer.request.maxReplyBytes));
        } else {
            long osErrno = 0;
            curl_easy_getinfo(transfer.easy, CURLINFO_OS_ERRNO, &osErrno);
            long proxyStatus = 0;
            curl_easy_getinfo(transfer.easy, CURLINFO_HTTP_CONNECTCODE, &proxyStatus);
            const QString text = transfer.errorText[0] != '\0' ? QString::fromLocal8Bit(transfer.errorText)
                                                               : QString::fromLatin1(curl_easy_strerror(result));
            transfer.error = proxyStatus >= 300 ? refusedTunnel(proxyStatus)
                                                : classify(result, osErrno, withoutUserInformation(text));
        }
        finished.push_back(it->second);
    }
    // Released after reading: removing a handle invalidates the library's messages.
    for (const auto &transfer : finished) {
        release(*transfer);
        settle(transfer);
    }
}

void CurlHttpTransport::checkIdle(const std::shared_ptr<Transfer> &transfer)
{
    if (transfer->done)
        return;
    const qint64 limit = transfer->request.timeout.count();
    if (transfer->sinceProgress.elapsed() >= limit) {
        // Before calling it a time-out, let the exchange take what may be waiting on its socket:
        // after the process was held up (a loaded machine, a suspended laptop) the timer and the
        // data become due together, and the timer must not win by mere order.
        curl_socket_t socket = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(transfer->easy, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK && socket != CURL_SOCKET_BAD)
            drive(socket, CURL_CSELECT_IN | CURL_CSELECT_OUT);
        else
            drive(CURL_SOCKET_TIMEOUT, 0);
        if (transfer->done)
            return;
        curl_off_t downloaded = 0;
        curl_off_t uploaded = 0;
        curl_easy_getinfo(transfer->easy, CURLINFO_SIZE_DOWNLOAD_T, &downloaded);
        curl_easy_getinfo(transfer->easy, CURLINFO_SIZE_UPLOAD_T, &uploaded);
        (void)noteProgress(*transfer, downloaded, uploaded);
    }
    const qint64 idle = transfer->sinceProgress.elapsed();
    if (idle < limit) {
        transfer->idleTimer->start(int(limit - idle));
        return;
    }
    abort(transfer,
        failure(Kind::timedOut, QNetworkReply::TimeoutError,
            QStringLiteral("no progress for %1 ms").arg(transfer->request.timeout.count())));
}

void CurlHttpTransport::abort(const std::shared_ptr<Transfer> &transfer, HttpTransportError error)
{
    if (transfer->done || !transfer->easy)
        return;
    transfer->error = std::move(error);
    release(*transfer);
    settle(transfer);
}

void CurlHttpTransport::release(Transfer &transfer)
{
    if (!transfer.easy)
        return;
    transfer.token.removeCallback(transfer.cancelCallback);
    if (transfer.idleTimer) {
        transfer.idleTimer->stop();
        transfer.idleTimer->deleteLater(); // possibly inside its own signal
        transfer.idleTimer = nullptr;
    }
    curl_multi_remove_handle(d->multi, transfer.easy);
    d->transfers.erase(transfer.easy);
    curl_easy_cleanup(transfer.easy);
    curl_slist_free_all(transfer.headers);
    transfer.easy = nullptr;
    transfer.headers = nullptr;
}

void CurlHttpTransport::settle(const std::shared_ptr<Transfer> &transfer)
{
    transfer->done = true;
    // On a later turn of this thread's loop: the waiting code may start new exchanges or destroy
    // the transport, neither of which may happen inside the library's processing.
    QTimer::singleShot(0, [transfer] {
        if (auto waiting = std::exchange(transfer->waiter, {}))
            waiting.resume();
    });
}

} // namespace quorvane::platform
